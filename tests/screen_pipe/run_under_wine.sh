#!/usr/bin/env bash
# Runs a cross-built Windows test program under Wine, headless. The Wine prefix is made once for
# the whole machine (like the header check's cache: $VANTREL_WINE_PREFIX, else
# ~/.cache/vantrel/wine-prefix) under a lock, so parallel tests and fresh clones share it; a run
# then costs the program and a wineserver start. Exit 77 (skipped) only when Wine is missing.
set -euo pipefail
program=$1

wine=""
for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
  if [[ -n "$candidate" && -x "$candidate" ]]; then
    wine=$candidate
    break
  fi
done
if [[ -z "$wine" ]]; then
  echo "SKIPPED: Wine is not installed (scripts/setup installs wine64)"
  exit 77
fi

export WINEPREFIX=${VANTREL_WINE_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/vantrel/wine-prefix}
export WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made, and no display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    started=$(date +%s)
    "$wine" wineboot --init </dev/null >/dev/null 2>&1
    echo "made the Wine prefix $WINEPREFIX in $(( $(date +%s) - started )) s"
  fi
) 9>"$WINEPREFIX.lock"

# The program's output goes through a file: Wine's own processes (its server, services) inherit
# the output of the first program and outlive it by seconds, which would keep the test waiting.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
"$wine" "$program" </dev/null >"$output" 2>&1 || status=$?
cat "$output"
exit "$status"

#!/usr/bin/env bash
# Runs a test command against a private Xvfb server on the xcb platform, so that windows are
# mapped and input goes through a real X display. Xvfb picks its own free display number
# (-displayfd), so parallel runs never collide. Without Xvfb the command runs offscreen.
set -euo pipefail
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "run_under_xvfb: no Xvfb, running offscreen" >&2
  exec "$@"
fi
dir=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
Xvfb -displayfd 3 -screen 0 "${VANTREL_XVFB_SCREEN:-1280x800x24}" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
for _ in $(seq 1 200); do
  [[ -s $dir/display ]] && break
  sleep 0.05
done
if [[ ! -s $dir/display ]]; then
  cat "$dir/xvfb.log" >&2
  echo "run_under_xvfb: Xvfb did not start" >&2
  exit 1
fi
# VANTREL_XVFB_PRELOAD: a library the test command loads first (scripts/sanitize names the GL
# driver, so that it stays loaded until exit).
preload=()
[[ -z "${VANTREL_XVFB_PRELOAD:-}" ]] || preload=(env "LD_PRELOAD=${VANTREL_XVFB_PRELOAD}")
# Xvfb's GL is a software rasteriser, which the web engine's GPU blocklist refuses WebGL on.
flags="${QTWEBENGINE_CHROMIUM_FLAGS:-}"
[[ "$flags" == *--ignore-gpu-blocklist* ]] || flags="$flags --ignore-gpu-blocklist"
DISPLAY=:$(tr -d '\n' <"$dir/display") QT_QPA_PLATFORM=xcb QTWEBENGINE_CHROMIUM_FLAGS="${flags# }" "${preload[@]}" "$@"

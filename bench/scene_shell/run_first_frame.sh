#!/usr/bin/env bash
# Process start to the first drawn island frame, beside a bare Qt window's first paint, on the
# offscreen platform: N cold processes of each in the same run, in ABBA order (shell, bare, bare,
# shell, ...) so that a load that rises or falls during the run weighs on both alike. Prints the
# median and spread of each, their ratio, and the machine's load before and after.
#
#   bench/scene_shell/run_first_frame.sh <vantrel_scene_shell_bench> [runs] [cpu-list|-] [text]
#
# With a cpu list (e.g. 3) every process is pinned there with taskset. With "text" the island's
# frame carries one line of the client's text in its font (the bare window stays bare): the least
# the whole client's start draws, so its ratio is a floor for the client's first-frame figure.
set -euo pipefail
bench="$1"
runs="${2:-20}"
cpus="${3:-}"
[[ "${cpus}" == - ]] && cpus=
text="${4:-}"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
pin=()
if [[ -n "${cpus}" ]]; then
  pin=(taskset -c "${cpus}")
fi
# shellcheck source=../support/first_frame_abba.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/first_frame_abba.sh"
once() {
  local what=shell
  [[ "$1" == bare ]] && what=bare
  [[ "${what}" == shell && "${text}" == text ]] && what=shell-text
  VANTREL_BENCH_LAUNCH_NS=$(date +%s%N) "${pin[@]}" "${bench}" first-frame "${what}" 2>/dev/null
}
abba_collect "${runs}" once
where=unpinned
if [[ -n "${cpus}" ]]; then
  where="pinned to cpu ${cpus}"
fi
title="first frame"
[[ "${text}" == text ]] && title="first frame with a line of the client's text"
abba_report "${title}" "${where}"

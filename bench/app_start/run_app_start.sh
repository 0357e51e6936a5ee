#!/usr/bin/env bash
# Start-up to first frame, on the offscreen platform, N cold processes each:
#  1. vantrel_client --exit-after-first-frame: the wall time of each whole run (process start until
#     the process has exited after its first painted frame, so teardown is included; the client
#     prints no time of its own, and its first frame is whatever the start route shows);
#  2. the sign-in page bench process: from its launch to the first painted frame of the sign-in
#     page, printed by the process itself.
#
#   bench/app_start/run_app_start.sh [build-dir] [runs]
set -euo pipefail

build_dir="${1:-build}"
runs="${2:-20}"
client="${build_dir}/src/app/vantrel_client"
page_bench="${build_dir}/bench/app_start/vantrel_auth_page_first_paint_bench"
if [[ ! -x "${client}" ]]; then
  echo "no client at ${client}; build the vantrel_client target first" >&2
  exit 2
fi

export QT_QPA_PLATFORM=offscreen
# One run that is not counted: fonts, plugins and the page cache are warm afterwards.
"${client}" --exit-after-first-frame >/dev/null 2>&1

samples=()
for ((i = 0; i < runs; ++i)); do
  start=$(date +%s%N)
  "${client}" --exit-after-first-frame >/dev/null 2>&1
  end=$(date +%s%N)
  samples+=($(( (end - start) / 1000 )))
done

summary() {
  sort -n | awk -v title="$1" '
    { v[NR] = $1; sum += $1 }
    END {
      median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%s, %d runs (ms):\n", title, NR
      printf "  min %.1f  median %.1f  mean %.1f  max %.1f\n", v[1], median, sum / NR, v[NR]
    }'
}

printf '%s\n' "${samples[@]}" | awk '{ print $1 / 1000 }' \
  | summary "vantrel_client start to first frame (wall time of the whole run)"

if [[ -x "${page_bench}" ]]; then
  VANTREL_BENCH_LAUNCH_NS=$(date +%s%N) "${page_bench}" >/dev/null 2>&1 || true
  for ((i = 0; i < runs; ++i)); do
    VANTREL_BENCH_LAUNCH_NS=$(date +%s%N) "${page_bench}" 2>/dev/null | awk '/^launch-to-first-sign-in-paint-ms/ { print $2 }'
  done | summary "process launch to first paint of the sign-in page"
fi

#!/usr/bin/env bash
# Process start to first drawn island frame, beside a bare Qt window's first paint, on the
# offscreen platform: N cold processes of each, alternating.
#
#   bench/scene_shell/run_first_frame.sh <vantrel_scene_shell_bench> [runs]
set -euo pipefail
bench="$1"
runs="${2:-20}"
export QT_QPA_PLATFORM=offscreen
"${bench}" first-frame bare >/dev/null 2>&1 || true # warm fonts and plugins, not counted
shell=()
bare=()
for ((i = 0; i < runs; ++i)); do
  shell+=("$(VANTREL_BENCH_LAUNCH_NS=$(date +%s%N) "${bench}" first-frame shell 2>/dev/null)")
  bare+=("$(VANTREL_BENCH_LAUNCH_NS=$(date +%s%N) "${bench}" first-frame bare 2>/dev/null)")
done
summary() {
  sort -n | awk -v title="$1" '
    { v[NR] = $1; sum += $1 }
    END {
      median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%s, %d runs (ms): min %.1f  median %.1f  mean %.1f  max %.1f\n", title, NR, v[1], median, sum / NR, v[NR]
    }'
}
printf '%s\n' "${shell[@]}" | summary "start to first island frame"
printf '%s\n' "${bare[@]}" | summary "start to bare window first paint"

#!/usr/bin/env bash
# Process start to the first drawn island frame, beside a bare Qt window's first paint, on the
# offscreen platform: N cold processes of each in the same run, in ABBA order (shell, bare, bare,
# shell, ...) so that a load that rises or falls during the run weighs on both alike. Prints the
# median and spread of each, their ratio, and the machine's load before and after.
#
#   bench/scene_shell/run_first_frame.sh <vantrel_scene_shell_bench> [runs] [cpu-list]
#
# With a cpu list (e.g. 3) every process is pinned there with taskset.
set -euo pipefail
bench="$1"
runs="${2:-20}"
cpus="${3:-}"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
pin=()
if [[ -n "${cpus}" ]]; then
  pin=(taskset -c "${cpus}")
fi
once() {
  VANTREL_BENCH_LAUNCH_NS=$(date +%s%N) "${pin[@]}" "${bench}" first-frame "$1" 2>/dev/null
}
# Warm the page cache, fonts and plugins for both; not counted.
once shell >/dev/null || true
once bare >/dev/null || true
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
shell=()
bare=()
for ((i = 0; i < runs; ++i)); do
  if ((i % 2 == 0)); then
    shell+=("$(once shell)")
    bare+=("$(once bare)")
  else
    bare+=("$(once bare)")
    shell+=("$(once shell)")
  fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
summary() {
  sort -n | awk '
    { v[NR] = $1 }
    END {
      median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      p10 = v[int(NR * 0.1) + 1]; p90 = v[int(NR * 0.9 + 0.5)]
      printf "%.1f %.1f %.1f %.1f %.1f\n", median, v[1], p10, p90, v[NR]
    }'
}
read -r s_med s_min s_p10 s_p90 s_max < <(printf '%s\n' "${shell[@]}" | summary)
read -r b_med b_min b_p10 b_p90 b_max < <(printf '%s\n' "${bare[@]}" | summary)
where=unpinned
if [[ -n "${cpus}" ]]; then
  where="pinned to cpu ${cpus}"
fi
printf 'first frame, %d runs each, %s, load %s -> %s (%d cpus)\n' "${runs}" "${where}" "${load_before}" \
  "${load_after}" "$(nproc)"
printf '  %-34s median %6.1f ms   min %6.1f  p10 %6.1f  p90 %6.1f  max %6.1f\n' \
  "start to first island frame" "${s_med}" "${s_min}" "${s_p10}" "${s_p90}" "${s_max}"
printf '  %-34s median %6.1f ms   min %6.1f  p10 %6.1f  p90 %6.1f  max %6.1f\n' \
  "start to bare window first paint" "${b_med}" "${b_min}" "${b_p10}" "${b_p90}" "${b_max}"
awk -v s="${s_med}" -v b="${b_med}" 'BEGIN { printf "  island / bare (medians)            %.2fx (goal: at most 2x)\n", s / b }'

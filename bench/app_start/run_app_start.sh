#!/usr/bin/env bash
# Start-up to first frame of the client: starts vantrel_client with --exit-after-first-frame on the
# offscreen platform N times and reports the wall time of each whole run (process start until the
# process has exited after its first painted frame, so teardown is included).
#
#   bench/app_start/run_app_start.sh [build-dir] [runs]
set -euo pipefail

build_dir="${1:-build}"
runs="${2:-20}"
client="${build_dir}/src/app/vantrel_client"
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

printf '%s\n' "${samples[@]}" | sort -n | awk -v runs="${runs}" '
  { v[NR] = $1; sum += $1 }
  END {
    median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "vantrel_client start to first frame, %d runs (wall time of the whole run, ms):\n", runs
    printf "  min %.1f  median %.1f  mean %.1f  max %.1f\n", v[1] / 1000, median / 1000, sum / NR / 1000, v[NR] / 1000
  }'

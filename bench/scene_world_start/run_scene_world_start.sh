#!/usr/bin/env bash
# The whole client's start to the first content of the sample island in the native scene world,
# beside the same client in the game: one local service serving the island's scene world, N cold
# processes of each in ABBA order (world, game, game, world, ...) so that a changing machine load
# weighs on both alike. Prints, for each, the median and range of the start to first content and
# of the RSS (the client alone, and with its web engine processes), and for the scene world where
# its time goes: preparation (until the attach timer starts) and the page's attach after it.
# Runs under a private Xvfb display when there is one (the page's WebGL needs its GL).
#
# With VANTREL_BENCH_REFERENCE=<build-dir> (e.g. main's build) that build's scene world is measured
# too, between the two in each run, against the same service.
#
#   bench/scene_world_start/run_scene_world_start.sh <build-dir> [runs]
set -euo pipefail
build="$1"
runs="${2:-6}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "${here}/../.." && pwd)"
service_dir="${VANTREL_SERVICE_DIR:-${source_dir}/tests/service}"
bench="${build}/bench/scene_world_start/vantrel_scene_world_start_bench"
[[ -x "${bench}" ]] || { echo "no ${bench}; build vantrel_scene_world_start_bench" >&2; exit 1; }
if [[ -z "${VANTREL_BENCH_UNDER_XVFB:-}" ]] && command -v Xvfb >/dev/null; then
  VANTREL_BENCH_UNDER_XVFB=1 exec "${source_dir}/tests/support/run_under_xvfb.sh" "$0" "$@"
fi
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"

# shellcheck source=../support/local_service.sh
source "${here}/../support/local_service.sh"
start_local_service "${service_dir}" --test
export VANTREL_SERVICE_PORT="${port}"

reference="${VANTREL_BENCH_REFERENCE:-}"
reference_bench="${reference:+${reference}/bench/scene_world_start/vantrel_scene_world_start_bench}"
[[ -z "${reference}" || -x "${reference_bench}" ]] || { echo "no ${reference_bench}" >&2; exit 1; }
once() { "${bench}" "$1" 2>/dev/null; }
once_reference() { [[ -n "${reference}" ]] && "${reference_bench}" world 2>/dev/null; }
once world >/dev/null || true
once game >/dev/null || true
once_reference >/dev/null || true
ref=()
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
world=()
game=()
for ((i = 0; i < runs; ++i)); do
  if ((i % 2 == 0)); then
    world+=("$(once world)")
    [[ -n "${reference}" ]] && ref+=("$(once_reference)")
    game+=("$(once game)")
  else
    game+=("$(once game)")
    [[ -n "${reference}" ]] && ref+=("$(once_reference)")
    world+=("$(once world)")
  fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# column N of the lines: median, min, max
column() {
  local n="$1"
  shift
  printf '%s\n' "$@" | awk -v n="${n}" '{ print $n }' | sort -n | awk '
    { v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%8.0f %8.0f %8.0f", m, v[1], v[NR] }'
}
printf 'sample island, scene world vs game, %d runs each, load %s -> %s (%d cpus)\n' "${runs}" "${load_before}" \
  "${load_after}" "$(nproc)"
printf '  %-44s %8s %8s %8s\n' "" median min max
printf '  %-44s %s\n' "scene world: start to first content (ms)" "$(column 1 "${world[@]}")"
if [[ -n "${reference}" ]]; then
  printf '  %-44s %s\n' "reference scene world: start to content (ms)" "$(column 1 "${ref[@]}")"
fi
printf '  %-44s %s\n' "game: start to first content (ms)" "$(column 1 "${game[@]}")"
printf '  %-44s %s\n' "scene world: client RSS (KiB)" "$(column 2 "${world[@]}")"
printf '  %-44s %s\n' "game: client RSS (KiB)" "$(column 2 "${game[@]}")"
printf '  %-44s %s\n' "scene world: with engine processes (KiB)" "$(column 3 "${world[@]}")"
printf '  %-44s %s\n' "game: with child processes (KiB)" "$(column 3 "${game[@]}")"
printf '  %-44s %s\n' "scene world: with engine processes, PSS (KiB)" "$(column 7 "${world[@]}")"
if [[ -n "${reference}" ]]; then
  printf '  %-44s %s\n' "reference scene world: with engine (KiB)" "$(column 3 "${ref[@]}")"
fi
printf '  %-44s %s\n' "game: with child processes, PSS (KiB)" "$(column 7 "${game[@]}")"
printf '  %-44s %s\n' "scene world: start to attach timer (ms)" "$(column 4 "${world[@]}")"
printf '  %-44s %s\n' "scene world: attach timer to content (ms)" "$(column 5 "${world[@]}")"
printf '  %-44s %s\n' "scene world: attach timer to view shown (ms)" "$(column 6 "${world[@]}")"

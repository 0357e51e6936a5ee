#!/usr/bin/env bash
# Process start to the first island content of the whole client against the local service, in its
# scene world and in the game, beside their floor and a bare Qt window, all in the same run under a
# private Xvfb display (the scene world's page needs its GL): one service for the run, N cold
# processes of each in a mirrored order (world, game, floor, bare, bare, floor, game, world, ...)
# so that a load that rises or falls during the run weighs on all alike.
#
#   world   the client as it ships (this bench's binary): its own container wiring, signed in, to
#           the first content of the user's default island in its scene world
#   game    the same client where no web engine runs: to the first frame the game drew of it
#   floor   the island scene shell alone with one line of the client's text in its font
#           (vantrel_scene_shell_bench first-frame shell-text): the least any start of the client
#           draws, in a binary that links only the scene shell's libraries
#   bare    a bare window's first paint in this bench's binary: what loading the client's
#           libraries and making an application object cost before anything is drawn
#
# Prints the median and spread of each, the ratios, the machine's load before and after, and
# where the time of one more start of each goes. With VANTREL_BENCH_COMPARE naming another build
# folder (an earlier commit's), its client's scene-world start runs in the same run too ("earlier").
#
#   bench/client_first_frame/run_client_first_frame.sh <build-dir> [runs]
set -euo pipefail
build="$1"
runs="${2:-20}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
service_dir="${VANTREL_SERVICE_DIR:-${here}/../../tests/service}"
bench="${build}/bench/client_first_frame/vantrel_client_first_frame_bench"
floor="${build}/bench/scene_shell/vantrel_scene_shell_bench"
[[ -x "${bench}" ]] || { echo "no ${bench}; build vantrel_client_first_frame_bench" >&2; exit 1; }
[[ -x "${floor}" ]] || { echo "no ${floor}; build vantrel_scene_shell_bench" >&2; exit 1; }
if [[ -z "${VANTREL_BENCH_UNDER_XVFB:-}" ]] && command -v Xvfb >/dev/null; then
  VANTREL_BENCH_UNDER_XVFB=1 exec "${here}/../../tests/support/run_under_xvfb.sh" "$0" "$@"
fi
earlier=
kinds=(world game floor bare)
if [[ -n "${VANTREL_BENCH_COMPARE:-}" ]]; then
  earlier="${VANTREL_BENCH_COMPARE}/bench/client_first_frame/vantrel_client_first_frame_bench"
  [[ -x "${earlier}" ]] || { echo "no ${earlier}" >&2; exit 1; }
  kinds=(world earlier game floor bare)
fi
[[ -d "${service_dir}/node_modules/socket.io" ]] || { echo "the service's npm packages are missing; run scripts/setup" >&2; exit 1; }
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"

# shellcheck source=../support/local_service.sh
source "${here}/../support/local_service.sh"
start_local_service "${service_dir}"
curl -fsS -o /dev/null -H 'Authorization: Bearer vantrel-demo-token' "http://127.0.0.1:${port}/me" 2>/dev/null \
  || curl -sS -o /dev/null "http://127.0.0.1:${port}/" || { echo "the local service does not answer" >&2; exit 1; }
export VANTREL_SERVICE_PORT="${port}"

# shellcheck source=../support/first_frame_abba.sh
source "${here}/../support/first_frame_abba.sh"
once() {
  case "$1" in
    world | game | bare) VANTREL_BENCH_LAUNCH_NS=$(date +%s%N) "${bench}" "$1" 2>/dev/null ;;
    earlier) VANTREL_BENCH_LAUNCH_NS=$(date +%s%N) "${earlier}" world 2>/dev/null ;;
    floor) VANTREL_BENCH_LAUNCH_NS=$(date +%s%N) "${floor}" first-frame shell-text 2>/dev/null ;;
  esac
}
# Each figure with the CPU milliseconds of the UI thread and of the process by then.
export VANTREL_BENCH_CPU=1
mirrored_collect "${runs}" once "${kinds[@]}"
unset VANTREL_BENCH_CPU
printf 'client first frame against the local service, %d runs each, unpinned, load %s -> %s (%d cpus)\n' \
  "${runs}" "${load_before}" "${load_after}" "$(nproc)"
mirrored_line world "start to first scene-world content"
[[ -z "${earlier}" ]] || mirrored_line earlier "the same, earlier build"
mirrored_line game "start to first game frame"
mirrored_line floor "floor: shell with a line of text"
mirrored_line bare "start to bare window first paint"
mirrored_ratio world game "world / game (medians)" "(goal: at most 2x)"
mirrored_ratio world floor "world / floor (medians)" ""
mirrored_ratio game floor "game / floor (medians)" "(goal: at most 1.3x)"
mirrored_ratio game bare "game / bare (medians)" ""
[[ -z "${earlier}" ]] || mirrored_ratio earlier floor "earlier build / floor (medians)" ""
echo "the same, in CPU milliseconds of the UI thread by then (the dynamic loader's work included):"
mirrored_line world "  world" 2
mirrored_line game "  game" 2
[[ -z "${earlier}" ]] || mirrored_line earlier "  earlier build" 2
mirrored_line floor "  floor" 2
mirrored_line bare "  bare" 2
mirrored_ratio game floor "  game / floor" "" 2
[[ -z "${earlier}" ]] || mirrored_ratio earlier floor "  earlier build / floor" "" 2
echo "and of the whole process by then (its worker threads too):"
mirrored_line world "  world" 3
mirrored_line game "  game" 3
[[ -z "${earlier}" ]] || mirrored_line earlier "  earlier build" 3
mirrored_line floor "  floor" 3
mirrored_line bare "  bare" 3
mirrored_ratio game floor "  game / floor" "" 3
[[ -z "${earlier}" ]] || mirrored_ratio earlier floor "  earlier build / floor" "" 3
rm -rf "${mirrored_dir}"
for kind in world game; do
  echo "where the time of one more ${kind} start goes (ms after launch):"
  VANTREL_BENCH_PHASES=1 VANTREL_BENCH_LAUNCH_NS=$(date +%s%N) "${bench}" "${kind}" 2>&1 >/dev/null | grep -E '^  ([^ *]|  \()' || true
done

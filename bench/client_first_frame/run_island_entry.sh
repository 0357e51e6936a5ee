#!/usr/bin/env bash
# The island's entry in the whole client, from the island route's start to the first frame the
# game drew of the island, over a realistic network: the local service on one host of the network
# test bed (tests/support/network_bed.sh) and the client on another whose link delays every frame
# by 40-80 ms each way, beside the same entry on the service's own host (no delay) and beside the
# bare scene (the scene shell made and shown with its island at hand, no network), all in one run
# in a mirrored order. With VANTREL_BENCH_COMPARE naming another build folder (the same source
# with a change taken out, say), its client's entries run in the same run too ("before").
#
#   far, near        this build's client on the delayed host / on the service's host
#   far-before, near-before
#                    the client of VANTREL_BENCH_COMPARE's build, likewise
#   bare             vantrel_scene_shell_bench first-frame shell-shown
#
# Needs root (the bed's namespaces), iproute2, nftables and vde2 (scripts/setup installs them).
# Runs on the offscreen platform: the game draws without a display.
#
#   bench/client_first_frame/run_island_entry.sh <build-dir> [runs]
set -euo pipefail
build="$1"
runs="${2:-15}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
service_dir="${VANTREL_SERVICE_DIR:-${here}/../../tests/service}"
bed_script="${here}/../../tests/support/network_bed.sh"
bench="${build}/bench/client_first_frame/vantrel_client_first_frame_bench"
shell_bench="${build}/bench/scene_shell/vantrel_scene_shell_bench"
[[ -x "${bench}" ]] || { echo "no ${bench}; build vantrel_client_first_frame_bench" >&2; exit 1; }
[[ -x "${shell_bench}" ]] || { echo "no ${shell_bench}; build vantrel_scene_shell_bench" >&2; exit 1; }
((EUID == 0)) || { echo "the network test bed needs root" >&2; exit 1; }
[[ -d "${service_dir}/node_modules/socket.io" ]] || { echo "the service's npm packages are missing; run scripts/setup" >&2; exit 1; }
kinds=(far near bare)
before=
if [[ -n "${VANTREL_BENCH_COMPARE:-}" ]]; then
  before="${VANTREL_BENCH_COMPARE}/bench/client_first_frame/vantrel_client_first_frame_bench"
  [[ -x "${before}" ]] || { echo "no ${before}" >&2; exit 1; }
  kinds=(far far-before near near-before bare)
fi
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"

bed="vtb$$"
# The bed goes by itself an hour on, or once this script is gone.
"${bed_script}" up "${bed}" $$ 3600 svc cli
"${bed_script}" delay "${bed}" cli 60 20
service_host=10.92.0.10
# shellcheck source=../support/local_service.sh
source "${here}/../support/local_service.sh"
service_launcher=(ip netns exec "${bed}-svc")
start_local_service "${service_dir}" --host "${service_host}"
finish() {
  stop_local_service
  "${bed_script}" down "${bed}" >/dev/null 2>&1 || true
}
trap finish EXIT
export VANTREL_SERVICE_PORT="${port}" VANTREL_SERVICE_HOST="${service_host}"
# A connection's set-up from each client host, a round trip (the second one: the first also
# resolves the service's link address).
for host in cli svc; do
  for _ in 1 2; do
    connect="$(ip netns exec "${bed}-${host}" curl -s -o /dev/null -w '%{time_connect}' \
      "http://${service_host}:${VANTREL_SERVICE_PORT}/" || true)"
  done
  printf 'TCP connect from %s: %s s\n' "${host}" "${connect}"
done

# shellcheck source=../support/first_frame_abba.sh
source "${here}/../support/first_frame_abba.sh"
once() {
  case "$1" in
    far) ip netns exec "${bed}-cli" "${bench}" entry 2>/dev/null ;;
    far-before) ip netns exec "${bed}-cli" "${before}" entry 2>/dev/null ;;
    near) ip netns exec "${bed}-svc" "${bench}" entry 2>/dev/null ;;
    near-before) ip netns exec "${bed}-svc" "${before}" entry 2>/dev/null ;;
    bare) "${shell_bench}" first-frame shell-shown 2>/dev/null ;;
  esac
}
mirrored_collect "${runs}" once "${kinds[@]}"
printf 'island entry, route start to first island frame, %d runs each, unpinned, load %s -> %s (%d cpus)\n' \
  "${runs}" "${load_before}" "${load_after}" "$(nproc)"
mirrored_line far "40-80 ms each way"
[[ -z "${before}" ]] || mirrored_line far-before "  the same, before"
mirrored_line near "on the service's host"
[[ -z "${before}" ]] || mirrored_line near-before "  the same, before"
mirrored_line bare "bare scene: shell shown to frame"
[[ -z "${before}" ]] || mirrored_ratio far-before far "before / after, delayed (medians)" ""
[[ -z "${before}" ]] || mirrored_ratio near-before near "before / after, near (medians)" ""
mirrored_ratio far bare "delayed entry / bare scene" ""
mirrored_ratio near bare "near entry / bare scene" ""
rm -rf "${mirrored_dir}"

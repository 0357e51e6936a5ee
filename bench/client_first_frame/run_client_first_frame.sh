#!/usr/bin/env bash
# Process start to the first drawn island frame of the whole client against the local service,
# beside a bare Qt window's first paint, on the offscreen platform: one service for the run, N cold
# processes of each in ABBA order (island, bare, bare, island, ...) so that a load that rises or
# falls during the run weighs on both alike. Prints the median and spread of each, their ratio, the
# machine's load before and after, and where the time of one more island start goes.
#
#   bench/client_first_frame/run_client_first_frame.sh <build-dir> [runs]
set -euo pipefail
build="$1"
runs="${2:-20}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
service_dir="${VANTREL_SERVICE_DIR:-${here}/../../tests/service}"
bench="${build}/bench/client_first_frame/vantrel_client_first_frame_bench"
[[ -x "${bench}" ]] || { echo "no ${bench}; build vantrel_client_first_frame_bench" >&2; exit 1; }
[[ -d "${service_dir}/node_modules/socket.io" ]] || { echo "the service's npm packages are missing; run scripts/setup" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen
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
  VANTREL_BENCH_LAUNCH_NS=$(date +%s%N) "${bench}" "$1" 2>/dev/null
}
abba_collect "${runs}" once
abba_report "client first frame against the local service" unpinned
echo "where the time of one more island start goes (ms after launch):"
VANTREL_BENCH_PHASES=1 VANTREL_BENCH_LAUNCH_NS=$(date +%s%N) "${bench}" island 2>&1 >/dev/null | grep '^  ' || true

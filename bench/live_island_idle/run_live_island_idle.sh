#!/usr/bin/env bash
# Idle cost of the whole client on the sample island: CPU (user + system, % of one core) and RSS of
# one `vantrel_client` process signed in as the island's owner, measured over a quiet window while
# it is alone on the island (with reduced motion, then with the water moving), and again, in the same run and against the same service, while a
# second client (the island's builder) is present on it. The second client is a process of its
# own; only the first one is measured. One service for the run; the offscreen platform unless
# QT_QPA_PLATFORM says otherwise (under tests/support/run_under_xvfb.sh the client paints as on a
# desktop).
#
#   bench/live_island_idle/run_live_island_idle.sh <build-dir> [window-seconds] [warm-up-seconds]
set -euo pipefail
build="$1"
window="${2:-20}"
warmup="${3:-15}" # start-up, the first frame, the first reads
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
service_dir="${VANTREL_SERVICE_DIR:-${here}/../../tests/service}"
client="${build}/src/app/vantrel_client"
[[ -x "${client}" ]] || { echo "no ${client}; build vantrel_client" >&2; exit 1; }
[[ -d "${service_dir}/node_modules/socket.io" ]] || { echo "the service's npm packages are missing; run scripts/setup" >&2; exit 1; }
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "${pid}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "${pid}" 2>/dev/null || true; done
  rm -rf "${work}"
}
trap cleanup EXIT

(cd "${service_dir}" && exec node server.js --port 0 --port-file "${work}/port") >/dev/null 2>"${work}/service.log" &
pids+=($!)
for ((i = 0; i < 200; ++i)); do [[ -s "${work}/port" ]] && break; sleep 0.05; done
[[ -s "${work}/port" ]] || { echo "the local service did not listen within 10 s" >&2; exit 1; }
port="$(cat "${work}/port")"

# A client of its own data directory, signed in with `token`, on the local service; further
# arguments are environment settings for it.
start_client() {
  local name="$1" token="$2" data="${work}/$1"
  shift 2
  mkdir -p "${data}/Vantrel/Vantrel/secure"
  chmod 700 "${data}/Vantrel/Vantrel/secure"
  printf '{"vantrel.auth.accessToken":"%s"}' "${token}" >"${data}/Vantrel/Vantrel/secure/secrets.json"
  env "$@" XDG_DATA_HOME="${data}" XDG_CONFIG_HOME="${data}/config" XDG_RUNTIME_DIR="${data}" \
    "${client}" --local-service-port "${port}" >"${work}/${name}.log" 2>&1 &
  pids+=($!)
  echo $!
}

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
hz=$(getconf CLK_TCK)

# CPU % of one core over the window, and RSS (KiB) at its end.
measure() {
  local pid="$1" before after
  before=$(ticks "${pid}")
  sleep "${window}"
  after=$(ticks "${pid}")
  echo "$(( (after - before) * 10000 / (hz * window) )) $(rss_kib "${pid}")"
}

# The builder's default island is another one: make the sample island its default, so that the
# second client lands there.
curl -fsS -o /dev/null -X PATCH -H 'Authorization: Bearer vantrel-third-token' -H 'Content-Type: application/json' \
  -d '{"islandId":"isl_tinglan_0001"}' "http://127.0.0.1:${port}/users/me/default-island"

# Reduced motion first (the reference: a scene that only repaints when something happens), then
# the same island with its water moving.
still=$(start_client still vantrel-demo-token VANTREL_REDUCE_MOTION=1)
sleep "${warmup}"
read -r still_cpu still_rss < <(measure "${still}")
kill "${still}"
wait "${still}" 2>/dev/null || true
owner=$(start_client owner vantrel-demo-token)
sleep "${warmup}"
read -r alone_cpu alone_rss < <(measure "${owner}")
start_client builder vantrel-third-token >/dev/null
sleep "${warmup}"
read -r shared_cpu shared_rss < <(measure "${owner}")

print_row() { printf '%-28s %6d.%02d %% %9d KiB\n' "$1" $(( $2 / 100 )) $(( $2 % 100 )) "$3"; }
echo "idle client on the sample island, ${window} s windows, load $(cut -d' ' -f1-3 /proc/loadavg)"
print_row "alone, reduced motion" "${still_cpu}" "${still_rss}"
print_row "alone" "${alone_cpu}" "${alone_rss}"
print_row "with a second member" "${shared_cpu}" "${shared_rss}"

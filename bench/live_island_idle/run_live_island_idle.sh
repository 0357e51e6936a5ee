#!/usr/bin/env bash
# Idle cost of the whole client on the sample island: CPU (user + system) in CPU seconds and in % of
# one core of one `vantrel_client` process and every process it started (the scene world's web
# engine), and the client's RSS, signed in as the island's owner, measured over
# a quiet window while it is alone on the island: with reduced motion (frames only on request) and
# with the water moving. With a reference build (VANTREL_BENCH_REFERENCE, e.g. main's build) both
# clients are measured in the same run, one after the other, against the same service, `runs`
# times. Each run also measures the client of <build-dir> in the game, beside it (its web engine
# kept from starting, so the island falls back to the game). At the end the client of <build-dir>
# is measured once more while a second client (the island's builder) is present on the island; the
# second client is a process of its own and is not measured. The offscreen platform unless QT_QPA_PLATFORM says otherwise (under
# tests/support/run_under_xvfb.sh the client paints as on a desktop).
#
# With VANTREL_BENCH_SCREENS=<dir> on a display, the display is saved at the end of each window of
# the first run (<dir>/<reference|this>_<reduced_motion|water_moving>.png) and the two clients'
# reduced-motion pictures are compared pixel by pixel (the still scene is the same in both).
#
#   bench/live_island_idle/run_live_island_idle.sh <build-dir> [window-seconds] [warm-up-seconds] [runs]
#   VANTREL_BENCH_REFERENCE=/work/main/build tests/support/run_under_xvfb.sh \
#     bench/live_island_idle/run_live_island_idle.sh build 30 20 3
set -euo pipefail
build="$1"
window="${2:-20}"
warmup="${3:-15}" # start-up, the first frame, the first reads
runs="${4:-1}"
reference="${VANTREL_BENCH_REFERENCE:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
service_dir="${VANTREL_SERVICE_DIR:-${here}/../../tests/service}"
for b in "${build}" ${reference:+"${reference}"}; do
  [[ -x "${b}/src/app/vantrel_client" ]] || { echo "no ${b}/src/app/vantrel_client; build vantrel_client" >&2; exit 1; }
done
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

# A client of `build` with a fresh data directory of its own, signed in with `token`, on the local
# service; further arguments are environment settings for it. The data directory is the client's
# runtime directory too, so it is private (0700) as the platform expects: with another mode the
# client runs without its runtime directory and is not what a desktop runs.
clients=0
start_client() {
  local client="$1/src/app/vantrel_client" token="$2" data="${work}/client$((++clients))"
  shift 2
  mkdir -p "${data}/Vantrel/Vantrel/secure"
  chmod 700 "${data}" "${data}/Vantrel/Vantrel/secure"
  printf '{"vantrel.auth.accessToken":"%s"}' "${token}" >"${data}/Vantrel/Vantrel/secure/secrets.json"
  env "$@" XDG_DATA_HOME="${data}" XDG_CONFIG_HOME="${data}/config" XDG_RUNTIME_DIR="${data}" \
    "${client}" --local-service-port "${port}" >"${data}.log" 2>&1 &
  pids+=($!)
  started=$!
}

# The CPU ticks of a process and of every process below it (those that ended are in their
# parent's counts once reaped).
ticks() {
  local total child
  total=$(awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0)
  for child in $(pgrep -P "$1" 2>/dev/null); do
    total=$((total + $(ticks "${child}")))
  done
  echo "${total}"
}
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
hz=$(getconf CLK_TCK)

# CPU ticks over the window, and RSS (KiB) at its end.
measure() {
  local pid="$1" before after
  before=$(ticks "${pid}")
  sleep "${window}"
  after=$(ticks "${pid}")
  echo "$((after - before)) $(rss_kib "${pid}")"
}

stop_client() {
  kill "$1"
  wait "$1" 2>/dev/null || true
}

print_row() {
  local label="$1" t="$2" rss="$3"
  local centis=$((t * 100 / hz)) percent=$((t * 10000 / (hz * window)))
  printf '%-44s %3d.%02d CPU-s %3d.%02d %% %9d KiB\n' "${label}" $((centis / 100)) $((centis % 100)) \
    $((percent / 100)) $((percent % 100)) "${rss}"
}

screens="${VANTREL_BENCH_SCREENS:-}"
shot_tool="${build}/bench/live_island_idle/vantrel_display_shot"
if [[ -n "${screens}" ]]; then
  [[ "${QT_QPA_PLATFORM}" == xcb && -x "${shot_tool}" ]] || { echo "pictures need a display and ${shot_tool}" >&2; exit 1; }
  mkdir -p "${screens}"
fi
shoot() {
  if [[ -n "${screens}" && "$2" == 1 ]]; then XDG_RUNTIME_DIR="${work}" "${shot_tool}" grab "${screens}/$1.png"; fi
}

# The owner alone on the island, with reduced motion (the floor: a scene that repaints only when
# something happens, `mode` reduced_motion) or with the water moving (water_moving).
# Further arguments are environment settings for the client.
measure_alone() {
  local name="$1" b="$2" run="$3" mode="$4" t rss
  shift 4
  if [[ "${mode}" == reduced_motion ]]; then
    start_client "${b}" vantrel-demo-token VANTREL_REDUCE_MOTION=1 "$@"
  else
    start_client "${b}" vantrel-demo-token "$@"
  fi
  sleep "${warmup}"
  read -r t rss < <(measure "${started}")
  shoot "${name}_${mode}" "${run}"
  stop_client "${started}"
  print_row "${name} run ${run}: alone, ${mode/_/ }" "${t}" "${rss}"
}

# The builder's default island is another one: make the sample island its default, so that the
# second client lands there.
curl -fsS -o /dev/null -X PATCH -H 'Authorization: Bearer vantrel-third-token' -H 'Content-Type: application/json' \
  -d '{"islandId":"isl_tinglan_0001"}' "http://127.0.0.1:${port}/users/me/default-island"

echo "idle client on the sample island, ${window} s windows after ${warmup} s, load $(cut -d' ' -f1-3 /proc/loadavg)"
# The two builds one right after the other in each mode: the island's light turns with the hour
# and changes how often the scene draws, so each pair sees nearly the same light.
for ((run = 1; run <= runs; ++run)); do
  for mode in reduced_motion water_moving; do
    if [[ -n "${reference}" ]]; then
      measure_alone reference "${reference}" "${run}" "${mode}"
    fi
    measure_alone this "${build}" "${run}" "${mode}"
    # The same client in the game: its web engine cannot start, so the island falls back to it.
    measure_alone game "${build}" "${run}" "${mode}" QTWEBENGINEPROCESS_PATH=/nonexistent/QtWebEngineProcess
  done
done

start_client "${build}" vantrel-demo-token
owner="${started}"
sleep "${warmup}"
start_client "${build}" vantrel-third-token
sleep "${warmup}"
read -r t rss < <(measure "${owner}")
print_row "this: with a second member, water moving" "${t}" "${rss}"
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ -n "${screens}" && -n "${reference}" ]]; then
  echo "reduced motion, reference against this: $("${shot_tool}" compare "${screens}/reference_reduced_motion.png" "${screens}/this_reduced_motion.png")"
fi

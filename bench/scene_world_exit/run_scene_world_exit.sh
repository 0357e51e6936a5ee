#!/usr/bin/env bash
# The whole client's exit with the scene world shown, N times: each run is a cold `vantrel_client`
# of its own (fresh data and temporary folders), signed in as the sample island's owner on one
# local service, that closes its window as a person would a second after the island's first
# content (--exit-after-first-content). A run passes when the client drew the island with its web
# engine (a render process of its own was seen), exited with status 0 within the time allowed, the
# web engine warned of no page outliving its profile, and no private profile folder was left: its
# own, nor the one an earlier client killed before it could remove it left in the same temporary
# folder (removed as the client starts), while a folder of another name stays.
# Prints one line a run and a summary; fails when any run failed. Runs under a private Xvfb display
# when there is one (the page's WebGL needs its GL).
#
#   bench/scene_world_exit/run_scene_world_exit.sh <build-dir> [runs]
set -euo pipefail
build="$1"
runs="${2:-20}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "${here}/../.." && pwd)"
service_dir="${VANTREL_SERVICE_DIR:-${source_dir}/tests/service}"
client="${build}/src/app/vantrel_client"
[[ -x "${client}" ]] || { echo "no ${client}; build vantrel_client" >&2; exit 1; }
if [[ -z "${VANTREL_BENCH_UNDER_XVFB:-}" ]] && command -v Xvfb >/dev/null; then
  VANTREL_BENCH_UNDER_XVFB=1 exec "${source_dir}/tests/support/run_under_xvfb.sh" "$0" "$@"
fi
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# shellcheck source=../support/local_service.sh
source "${here}/../support/local_service.sh"
start_local_service "${service_dir}"

# Whether a render process runs below `pid`: a QtWebEngineProcess started as a renderer, or (when
# the web engine's zygote forks them) a QtWebEngineProcess child of a QtWebEngineProcess.
has_renderer() {
  local pid="$1" parent="${2:-}" child
  for child in $(pgrep -P "${pid}" 2>/dev/null); do
    if [[ "$(cat "/proc/${child}/comm" 2>/dev/null)" == QtWebEngineProc* ]] \
      && { [[ "${parent}" == engine || "$(tr '\0' ' ' <"/proc/${child}/cmdline" 2>/dev/null)" == *--type=renderer* ]]; }; then
      return 0
    fi
    local mine=
    [[ "$(cat "/proc/${child}/comm" 2>/dev/null)" == QtWebEngineProc* ]] && mine=engine
    has_renderer "${child}" "${mine}" && return 0
  done
  return 1
}

failed=0
for ((i = 1; i <= runs; ++i)); do
  data="${work}/client${i}"
  mkdir -p "${data}/Vantrel/Vantrel/secure" "${data}/tmp"
  chmod 700 "${data}" "${data}/Vantrel/Vantrel/secure"
  # What a client killed two minutes ago leaves: its folder, unlocked, with the engine's last write.
  earlier="${data}/tmp/vantrel-scene-Left01"
  other="${data}/tmp/vantrel-scenery-Kept01"
  mkdir -p "${earlier}/storage" "${other}/storage"
  touch "${earlier}/storage/Network Persistent State"
  touch -d '2 minutes ago' "${earlier}" "${other}"
  printf '{"vantrel.auth.accessToken":"vantrel-demo-token"}' >"${data}/Vantrel/Vantrel/secure/secrets.json"
  started=$(date +%s%N)
  XDG_DATA_HOME="${data}" XDG_CONFIG_HOME="${data}/config" XDG_RUNTIME_DIR="${data}" TMPDIR="${data}/tmp" \
    timeout -s ABRT 120 "${client}" --local-service-port "${port}" --exit-after-first-content \
    >"${data}.log" 2>&1 &
  pid=$!
  renderer=no
  while kill -0 "${pid}" 2>/dev/null; do
    if [[ "${renderer}" == no ]] && has_renderer "${pid}"; then renderer=yes; fi
    sleep 0.1
  done
  status=0
  wait "${pid}" || status=$?
  ms=$((($(date +%s%N) - started) / 1000000))
  left=$(find "${data}/tmp" -maxdepth 1 -name 'vantrel-scene-*' ! -name 'vantrel-scene-Left01' | wc -l)
  swept=yes
  if [[ -e "${earlier}" || ! -d "${other}/storage" ]]; then swept=no; fi
  warned=no
  if grep -q -e 'still not deleted' -e 'Expect troubles' "${data}.log"; then warned=yes; fi
  verdict=ok
  if [[ "${status}" != 0 || "${renderer}" != yes || "${warned}" != no || "${left}" != 0 || "${swept}" != yes ]]; then
    verdict=FAILED
    failed=$((failed + 1))
    sed 's/^/    /' "${data}.log" | tail -20 >&2
  fi
  printf 'run %2d: %s, exit %d after %d ms, render process %s, profile warning %s, folders left %d, earlier folder swept %s\n' \
    "${i}" "${verdict}" "${status}" "${ms}" "${renderer}" "${warned}" "${left}" "${swept}"
done
printf '%d of %d exits clean\n' "$((runs - failed))" "${runs}"
((failed == 0))

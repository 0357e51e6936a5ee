# Shared by the benches' scripts (sourced, not run).
#
#   start_local_service SERVICE_DIR [ARG...]
#                                     starts the local service's sample world on a free port in a
#                                     folder of its own (the arguments go to the service: --test
#                                     adds its control API), stops it (and removes the folder) when
#                                     the script exits, and sets `port` and `work` (the folder);
#                                     with the array `service_launcher` set, the service runs under
#                                     it (ip netns exec NAMESPACE, say)

start_local_service() {
  local service_dir="$1" i
  shift
  work="$(mktemp -d)"
  service_pid=
  trap stop_local_service EXIT
  (cd "${service_dir}" && exec ${service_launcher[@]+"${service_launcher[@]}"} node server.js --port 0 --port-file "${work}/port" "$@") \
    >/dev/null 2>"${work}/service.log" &
  service_pid=$!
  for ((i = 0; i < 200; ++i)); do
    [[ -s "${work}/port" ]] && break
    kill -0 "${service_pid}" 2>/dev/null || { cat "${work}/service.log" >&2; exit 1; }
    sleep 0.05
  done
  [[ -s "${work}/port" ]] || { echo "the local service did not listen within 10 s" >&2; exit 1; }
  port="$(cat "${work}/port")"
}

stop_local_service() {
  if [[ -n "${service_pid}" ]]; then
    kill "${service_pid}" 2>/dev/null || true
    wait "${service_pid}" 2>/dev/null || true
  fi
  rm -rf "${work}"
}

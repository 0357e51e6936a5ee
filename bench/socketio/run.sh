#!/usr/bin/env bash
# Event round trips on loopback: our socket.io client against the npm socket.io-client, both on the
# local service's test-only "echo" namespace.
#   bench/socketio/run.sh [build dir, default build] [round trips, default 2000]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
count="${2:-2000}"
bench="$build/bench/socketio/vantrel_socketio_bench"
[[ -x "$bench" ]] || { echo "build the target vantrel_socketio_bench in $build first" >&2; exit 2; }

port_file="$(mktemp)"
node "$root/tests/service/server.js" --test --port-file "$port_file" </dev/null >/dev/null 2>&1 &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true; rm -f "$port_file"' EXIT
for _ in $(seq 1 100); do
  [[ -s "$port_file" ]] && break
  sleep 0.1
done
port="$(cat "$port_file")"
[[ -n "$port" ]] || { echo "the local service did not start" >&2; exit 1; }

"$bench" "$port" "$count"
node "$root/bench/socketio/reference_round_trip.mjs" "$port" "$count"

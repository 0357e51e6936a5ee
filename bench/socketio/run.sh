#!/usr/bin/env bash
# Event round trips on loopback: our socket.io client against the npm socket.io-client, both on the
# local service's test-only "echo" namespace, in one run against one service.
#
# The service is warmed first (one discarded reference run), each client warms itself with the
# same number of emits, and the two alternate who goes first over the rounds (ours-reference,
# reference-ours, ...), so neither gains from order or warmth. Prints every round, then the median
# of each figure and ours / reference.
#   bench/socketio/run.sh [build dir, default build] [round trips, default 2000] [rounds, default 4]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
count="${2:-2000}"
rounds="${3:-4}"
warm_up=500
bench="$build/bench/socketio/vantrel_socketio_bench"
[[ -x "$bench" ]] || { echo "build the target vantrel_socketio_bench in $build first" >&2; exit 2; }

port_file="$(mktemp)"
results="$(mktemp)"
node "$root/tests/service/server.js" --test --port-file "$port_file" </dev/null >/dev/null 2>&1 &
service_pid=$!
export VANTREL_BENCH_SERVER_PID="${service_pid}"
trap 'kill "$service_pid" 2>/dev/null || true; rm -f "$port_file" "$results"' EXIT
for _ in $(seq 1 100); do
  [[ -s "$port_file" ]] && break
  sleep 0.1
done
port="$(cat "$port_file")"
[[ -n "$port" ]] || { echo "the local service did not start" >&2; exit 1; }

ours() { "$bench" "$port" "$count" "$warm_up"; }
reference() { node "$root/bench/socketio/reference_round_trip.mjs" "$port" "$count" "$warm_up"; }

reference >/dev/null # warms the service (its JIT, its buffers) for both clients alike
for round in $(seq 1 "$rounds"); do
  if (( round % 2 )); then
    ours | tee -a "$results"
    reference | tee -a "$results"
  else
    reference | tee -a "$results"
    ours | tee -a "$results"
  fi
done

awk '
  function median(name, figure,    n, i, j, t, v) {
    n = count[name, figure]
    for (i = 1; i <= n; i++) v[i] = value[name, figure, i]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  {
    for (f = 2; f <= NF; f++) {
      split($f, kv, "=")
      value[$1, kv[1], ++count[$1, kv[1]]] = kv[2]
    }
  }
  END {
    printf "median of %d rounds (round trips per second):\n", count["ours", "acks1"]
    split("acks1 acks32 bounces1", figures, " ")
    for (i = 1; i <= 3; i++) {
      f = figures[i]; o = median("ours", f); r = median("reference", f)
      printf "  %-9s ours %8.0f  reference %8.0f  ours/reference %.2f\n", f, o, r, o / r
    }
    printf "CPU microseconds per round trip (client; the service, serving that client), and each round trip:\n"
    for (i = 1; i <= 3; i++) {
      f = figures[i]
      printf "  %-9s ours %5.1f; service %5.1f; of %5.1f   reference %5.1f; service %5.1f; of %5.1f\n", f,
        median("ours", "cpu_" f), median("ours", "srv_" f), 1e6 / median("ours", f),
        median("reference", "cpu_" f), median("reference", "srv_" f), 1e6 / median("reference", f)
    }
  }' "$results"

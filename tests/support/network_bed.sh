#!/usr/bin/env bash
# The test hosts of a network test bed: each host a network namespace of its own, its link (a veth
# pair) on a bridge in a hub namespace, so that nothing a test host sends leaves the machine.
# Faults go on one host's link: loss and partitions by nftables rules on its port of the bridge,
# delay and jitter by a vde hub and a wirefilter put between its link and the bridge (both
# directions). A watcher ends every process in the bed's namespaces and deletes them when the
# test process that owns the bed is gone or its time is up, so a failed or killed test leaves
# nothing behind.
#
#   network_bed.sh up BED OWNER_PID LIMIT_S HOST...   hosts get 10.92.0.10, .11, ... in order
#   network_bed.sh loss BED HOST PERCENT              random loss both ways (0: none)
#   network_bed.sh partition BED HOST                 drops everything on the host's link
#   network_bed.sh heal BED HOST                      removes loss and partition
#   network_bed.sh delay BED HOST MS JITTER_MS        delay both ways (once per host)
#   network_bed.sh down BED                           ends the bed's processes, deletes it
#   network_bed.sh reap                               removes beds whose owner is gone
#
# BED is "vtb" and digits (the owner's pid, say); HOST a name of at most 8 letters and digits.
set -euo pipefail

readonly SUBNET=10.92.0
readonly STATE_ROOT=/tmp/vantrel-network-bed
readonly TABLE=vantrel_bed

fail() { echo "network_bed: $*" >&2; exit 1; }

check_bed() { [[ $1 =~ ^vtb[0-9]+$ ]] || fail "bad bed name '$1'"; }
check_host() { [[ $1 =~ ^[a-z0-9]{1,8}$ ]] || fail "bad host name '$1'"; }

hub() { echo "$1-hub"; }

bed_namespaces() { ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^$1-" || true; }

down() {
  local bed=$1 ns pids
  for ns in $(bed_namespaces "$bed"); do
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [[ -z $pids ]] || kill -9 $pids 2>/dev/null || true
  done
  # A killed process may take a moment to let go of its namespace.
  for ns in $(bed_namespaces "$bed"); do
    for _ in 1 2 3 4 5; do
      ip netns del "$ns" 2>/dev/null && break
      sleep 0.2
    done
  done
  local watcher
  watcher=$(cat "$STATE_ROOT/$bed/watcher" 2>/dev/null || true)
  [[ -z $watcher || $watcher == "$$" ]] || kill "$watcher" 2>/dev/null || true
  rm -rf "${STATE_ROOT:?}/$bed"
}

reap() {
  local ns bed
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^vtb[0-9]+-' || true); do
    bed=${ns%%-*}
    [[ -e $STATE_ROOT/$bed/owner ]] && kill -0 "$(cat "$STATE_ROOT/$bed/owner")" 2>/dev/null && continue
    down "$bed"
  done
}

up() {
  local bed=$1 owner=$2 limit=$3 index=10 host ns
  shift 3
  [[ $owner =~ ^[0-9]+$ && $limit =~ ^[0-9]+$ ]] || fail "bad owner or limit"
  command -v nft >/dev/null || fail "nft is missing; run scripts/setup"
  reap
  mkdir -p "$STATE_ROOT/$bed"
  echo "$owner" > "$STATE_ROOT/$bed/owner"
  # The watcher first, so that a bed half set up is removed too.
  setsid -f bash "$0" watch "$bed" "$owner" "$limit" </dev/null >/dev/null 2>&1
  ip netns add "$(hub "$bed")"
  ip -n "$(hub "$bed")" link set lo up
  ip -n "$(hub "$bed")" link add br0 type bridge
  ip -n "$(hub "$bed")" link set br0 up
  for host in "$@"; do
    check_host "$host"
    ns="$bed-$host"
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip -n "$ns" link add eth0 type veth peer name "p-$host" netns "$(hub "$bed")"
    ip -n "$(hub "$bed")" link set "p-$host" master br0 up
    ip -n "$ns" addr add "$SUBNET.$index/24" dev eth0
    ip -n "$ns" link set eth0 up
    echo "$host $SUBNET.$index" >> "$STATE_ROOT/$bed/hosts"
    index=$((index + 1))
  done
}

watch() {
  local bed=$1 owner=$2 limit=$3 waited=0
  echo $$ > "$STATE_ROOT/$bed/watcher"
  while kill -0 "$owner" 2>/dev/null && ((waited < limit)); do
    sleep 1
    waited=$((waited + 1))
  done
  down "$bed"
}

rules() {
  # On the hub's side of the host's link, so that the host sees a lossy wire, not send errors.
  local bed=$1 host=$2 match=$3 h
  h=$(hub "$bed")
  ip netns exec "$h" nft delete table bridge "$TABLE-$host" 2>/dev/null || true
  [[ -z $match ]] && return 0
  ip netns exec "$h" nft -f - <<EOF
table bridge $TABLE-$host {
  chain forward {
    type filter hook forward priority 0; policy accept;
    iifname "p-$host" $match drop
    oifname "p-$host" $match drop
  }
}
EOF
}

delay() {
  local bed=$1 host=$2 ms=$3 jitter=$4 h dir
  [[ $ms =~ ^[0-9]+$ && $jitter =~ ^[0-9]+$ ]] || fail "bad delay"
  h=$(hub "$bed")
  dir="$STATE_ROOT/$bed/vde-$host"
  [[ ! -e $dir ]] || fail "$host has a delay already"
  mkdir -p "$dir"
  # The host's link leaves the bridge for one of its own, with tap A; tap B joins the bridge; the
  # hub on tap A and the wirefilter from it to tap B carry every frame between the two.
  ip -n "$h" tuntap add "ta-$host" mode tap
  ip -n "$h" tuntap add "tb-$host" mode tap
  ip -n "$h" link add "bl-$host" type bridge
  ip -n "$h" link set "p-$host" nomaster
  ip -n "$h" link set "p-$host" master "bl-$host"
  ip -n "$h" link set "ta-$host" master "bl-$host"
  ip -n "$h" link set "tb-$host" master br0
  ip -n "$h" link set "bl-$host" up
  ip -n "$h" link set "ta-$host" up
  ip -n "$h" link set "tb-$host" up
  ip netns exec "$h" vde_switch --daemon --hub --tap "ta-$host" --sock "$dir/switch" </dev/null >"$dir/switch.log" 2>&1
  ip netns exec "$h" setsid -f sh -c "sleep infinity | wirefilter -v '$dir/switch:tap://tb-$host' -d $ms+$jitter" \
    </dev/null >"$dir/wirefilter.log" 2>&1
}

command=${1:-}
case $command in
  up) (($# >= 5)) || fail "usage: up BED OWNER_PID LIMIT_S HOST..."; check_bed "$2"; up "${@:2}" ;;
  watch) check_bed "$2"; watch "$2" "$3" "$4" ;;
  loss)
    (($# == 4)) && [[ $4 =~ ^[0-9]+$ ]] && (($4 <= 100)) || fail "usage: loss BED HOST PERCENT"
    check_bed "$2"; check_host "$3"
    if (($4 == 0)); then rules "$2" "$3" ""; else rules "$2" "$3" "numgen random mod 100 < $4"; fi ;;
  partition) (($# == 3)) || fail "usage: partition BED HOST"; check_bed "$2"; check_host "$3"; rules "$2" "$3" "counter" ;;
  heal) (($# == 3)) || fail "usage: heal BED HOST"; check_bed "$2"; check_host "$3"; rules "$2" "$3" "" ;;
  delay) (($# == 5)) || fail "usage: delay BED HOST MS JITTER_MS"; check_bed "$2"; check_host "$3"; delay "$2" "$3" "$4" "$5" ;;
  down) (($# == 2)) || fail "usage: down BED"; check_bed "$2"; down "$2" ;;
  reap) reap ;;
  *) fail "unknown command '$command'" ;;
esac

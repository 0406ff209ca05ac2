#!/usr/bin/env bash
# Nothing a test runs may send off this machine. This runs a command (the
# suite's tests that open Internet sockets or start programs of this
# machine) inside a network namespace of its own whose only interface is
# lo, with every address routed to lo so that a packet bound elsewhere is
# recorded rather than refused, while tcpdump records lo. It fails when a
# packet went to or came from an address outside 127.0.0.0/8. A multicast
# sent from a 127 address and an IGMP report to a group are allowed: from
# lo they cannot leave. Where a user and network namespace or the recorder
# is not permitted, it says "skipped" and succeeds.
#
#   tools/network_check.sh run -- COMMAND...   run COMMAND so recorded and judged
#   tools/network_check.sh judge FILE.pcap     print the packets of a capture
#                                              that would have left; status 1 if any
set -uo pipefail

# The judgement, as a capture filter: the kernel hands the recorder only
# the packets that would leave, so the busy loopback traffic of the tests
# costs nothing and cannot overflow the recorder.
stays_on_machine='(ip and src net 127.0.0.0/8 and (dst net 127.0.0.0/8 or dst net 224.0.0.0/4)) or (igmp and dst net 224.0.0.0/4)'
leaves_machine="not ($stays_on_machine)"

# How long the recorder may take to open lo before the check gives up.
RECORDER_START_S=60

# A user and network namespace, as "unshare -rn" makes, but with a user
# other than root inside and the namespace's capabilities kept: tcpdump
# run as root insists on becoming a user the namespace does not have.
inner_uid=$(id -u); [ "$inner_uid" -ne 0 ] || inner_uid=1
inner_gid=$(id -g); [ "$inner_gid" -ne 0 ] || inner_gid=1
namespace=(unshare --user --net --map-user="$inner_uid" --map-group="$inner_gid" --keep-caps)

usage() { sed -n '12,14p' "$0" >&2; exit 2; }

judge() {
  local pcap=$1 listing
  listing=$(tcpdump -r "$pcap" -n -nn -v "$leaves_machine" 2>/dev/null) || {
    echo "network check: tcpdump cannot read $pcap" >&2
    return 2
  }
  [ -z "$listing" ] && return 0
  echo "network check: packets to or from an address off this machine:"
  echo "$listing"
  return 1
}

# One of the counts the recorder gives when it stops ("N packets received
# by filter", "N packets dropped by kernel").
recorder_count() {
  sed -n "s/^\([0-9][0-9]*\) packets\{0,1\} $2\$/\1/p" "$1" | head -n 1
}

# In the namespace: lo up and the route to everywhere, the recorder on lo,
# the command, then the judgement of what was recorded.
dir=""
recorder=""
inside() {
  local pcap log waited status left passed dropped
  ip link set lo up || { echo "network check: skipped: lo cannot be brought up in a namespace here"; return 0; }
  ip route add default dev lo || { echo "network check: skipped: no route can be added in a namespace here"; return 0; }
  ip -6 route add default dev lo 2>/dev/null || true

  dir=$(mktemp -d "${TMPDIR:-/tmp}/ferrow-network-check.XXXXXX") || return 1
  pcap=$dir/lo.pcap
  log=$dir/recorder.log
  # "any" is lo, the namespace's only interface: in a namespace, tcpdump
  # opens "lo" by name but receives nothing on it.
  tcpdump -i any -n --immediate-mode -B 8192 -U -w "$pcap" "$leaves_machine" 2>"$log" &
  recorder=$!
  # Stopped as this script stops, however it stops: a recorder left behind
  # would keep the namespace alive.
  trap 'kill "$recorder" 2>/dev/null; rm -rf "$dir"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  waited=0
  until grep -q 'listening on any' "$log"; do
    if ! kill -0 "$recorder" 2>/dev/null; then
      echo "network check: skipped: the packet recorder cannot capture in a namespace here:"
      sed 's/^/  /' "$log"
      return 0
    fi
    if [ $waited -ge $((RECORDER_START_S * 10)) ]; then
      echo "network check: the packet recorder did not start within ${RECORDER_START_S} s" >&2
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done

  "$@"
  status=$?
  [ $status -eq 0 ] || echo "network check: the command failed in the namespace (status $status)"

  kill -INT "$recorder"
  wait "$recorder"
  left=0
  judge "$pcap" || left=1
  # The filter passes only packets that would leave, so the kernel's count
  # of what passed it is the judgement too; it also holds the packets that
  # arrived as the recorder stopped, before it could write them.
  passed=$(recorder_count "$log" "received by filter")
  dropped=$(recorder_count "$log" "dropped by kernel")
  if [ -z "$passed" ] || [ -z "$dropped" ]; then
    echo "network check: the recorder gave no counts:"
    sed 's/^/  /' "$log"
    left=1
  elif [ "$passed" -gt 0 ] || [ "$dropped" -gt 0 ]; then
    echo "network check: the recorder's filter passed $passed packets to or from an address off this machine, $dropped of them not recorded (lo shows a packet as it goes and as it comes back)"
    left=1
  fi
  [ $left -eq 0 ] && echo "network check: nothing went off this machine"
  [ $status -eq 0 ] && [ $left -eq 0 ]
}

case ${1:-} in
  judge)
    [ $# -eq 2 ] || usage
    judge "$2"
    ;;
  run)
    [ "${2:-}" = "--" ] && [ $# -ge 3 ] || usage
    shift 2
    command -v tcpdump >/dev/null || { echo "network check: tcpdump is missing (tools/setup.sh installs it)" >&2; exit 1; }
    if ! refusal=$("${namespace[@]}" true 2>&1); then
      echo "network check: skipped: a user and network namespace (unshare -rn) is not permitted here: $refusal"
      exit 0
    fi
    exec "${namespace[@]}" bash "$0" --inside "$@"
    ;;
  --inside)
    shift
    inside "$@"
    ;;
  *) usage ;;
esac

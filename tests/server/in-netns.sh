#!/bin/sh
# Runs a test in a network namespace of its own whose loopback also holds
# IPv6 addresses of several /64 networks: fd00:64::1 to fd00:64::40, one
# address of the next /64 of the same /56 (fd00:64:0:1::1), and one address
# in each of fd00:100:0:1::/64 to fd00:100:0:30::/64. Without user namespaces
# the test runs as it is (and skips what needs those addresses).
if ! unshare -rn true 2>/dev/null; then
  exec "$@"
fi
exec unshare -rn sh -c '
  ip link set lo up
  for i in $(seq 1 40); do ip -6 addr add fd00:64::$i/128 dev lo nodad; done
  ip -6 addr add fd00:64:0:1::1/128 dev lo nodad
  for i in $(seq 1 30); do ip -6 addr add fd00:100:0:$i::1/128 dev lo nodad; done
  exec "$@"' sh "$@"

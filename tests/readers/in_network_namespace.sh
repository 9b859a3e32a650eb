#!/bin/sh
# Runs a test program in a network and host-name namespace of its own (inside a user namespace, so no
# privileges are needed), on a machine whose host name resolves to a loopback address (as /etc/hosts
# often has it) and which has interfaces of its own with addresses of the documentation ranges
# (nothing is sent to them):
#   1 lo    127.0.0.1
#   2 qv0   198.51.100.9
#   3 qv1   169.254.3.4, 192.0.2.5 (link-local first)
#   4 qw1   none
#   5 qw0   203.0.113.1
# QUORLAN_EXPECTED_ADDRESSES tells the test which addresses these are, in interface order.
# Usage: in_network_namespace.sh PROGRAM [ARGUMENTS...]
set -eu
if [ "${1:-}" != "--inside" ]; then
    exec unshare --map-root-user --net --uts "$0" --inside "$@"
fi
shift
ip link set lo up
# a veth pair's peer is made first and so gets the lower index
ip link add qv1 type veth peer name qv0
ip link add qw0 type veth peer name qw1
ip addr add 198.51.100.9/24 dev qv0
ip addr add 169.254.3.4/16 dev qv1
ip addr add 192.0.2.5/24 dev qv1
ip addr add 203.0.113.1/24 dev qw0
for link in qv1 qv0 qw0 qw1; do ip link set "$link" up; done
hostname localhost
export QUORLAN_EXPECTED_ADDRESSES="198.51.100.9|192.0.2.5|203.0.113.1"
exec "$@"

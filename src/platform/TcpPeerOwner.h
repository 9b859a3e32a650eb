#pragma once
// The user that owns the other end of a TCP connection between two sockets of this machine, as the
// kernel's socket diagnostics (NETLINK_SOCK_DIAG, inet_diag) tell it: the connecting socket is looked
// up by its exact addresses and ports, which any user may do.

#include <sys/types.h>

// For a connected TCP socket descriptor whose peer is on this machine: true with *uid the owner of
// the peer's socket. False when the peer socket is not found (it is on another machine, or already
// closed) or the kernel cannot be asked.
bool TcpPeerOwner(int descriptor, uid_t *uid);

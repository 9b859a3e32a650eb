#pragma once
// Owners of TCP sockets of this machine, as the kernel's socket diagnostics (NETLINK_SOCK_DIAG,
// inet_diag) tell them: a socket is looked up by its addresses and ports, which any user may do.

#include <string>
#include <sys/types.h>

// For a connected TCP socket descriptor whose peer is on this machine: true with *uid the owner of
// the peer's socket. False when the peer socket is not found (it is on another machine, or already
// closed) or the kernel cannot be asked.
bool TcpPeerOwner(int descriptor, uid_t *uid);

// The socket that listens on a TCP port of this machine, on any address, IPv4 or IPv6.
struct TcpListener
{
    uid_t uid = 0;       // the socket's owner
    pid_t pid = 0;       // the process holding it; 0 when it is not among the processes this user
                         // may look into (its own; every one for the superuser)
    std::string program; // that process's name, empty without it
};

// True with *listener filled in when a socket listens on `port`; false when none does or the kernel
// cannot be asked.
bool FindTcpListener(unsigned short port, TcpListener *listener);

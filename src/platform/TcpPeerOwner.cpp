#include "TcpPeerOwner.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// An IPv4 address mapped into IPv6 (::ffff:a.b.c.d) is looked up as IPv4: the connecting socket is
// then an IPv4 one.
void Normalise(sockaddr_storage &a)
{
    if (a.ss_family != AF_INET6)
        return;
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
    if (!IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
        return;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = v6->sin6_port;
    std::memcpy(&v4.sin_addr, &v6->sin6_addr.s6_addr[12], 4);
    std::memset(&a, 0, sizeof a);
    std::memcpy(&a, &v4, sizeof v4);
}

void Fill(const sockaddr_storage &a, __be16 *port, __be32 *address)
{
    if (a.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&a);
        *port = v4->sin_port;
        std::memcpy(address, &v4->sin_addr, 4);
    } else {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
        *port = v6->sin6_port;
        std::memcpy(address, &v6->sin6_addr, 16);
    }
}

} // namespace

bool TcpPeerOwner(int descriptor, uid_t *uid)
{
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr *>(&local), &localLength) != 0
        || ::getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0)
        return false;
    Normalise(local);
    Normalise(peer);
    if (local.ss_family != peer.ss_family || (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
        return false;

    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = 1;
    query.request.sdiag_family = uint8_t(peer.ss_family);
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    // The peer's socket: its own side is the peer address, its far side is ours.
    Fill(peer, &query.request.id.idiag_sport, query.request.id.idiag_src);
    Fill(local, &query.request.id.idiag_dport, query.request.id.idiag_dst);
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool found = false;
    if (::sendto(fd, &query, sizeof query, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) == ssize_t(sizeof query)) {
        alignas(nlmsghdr) char buffer[8192];
        ssize_t n;
        do {
            n = ::recv(fd, buffer, sizeof buffer, 0);
        } while (n < 0 && errno == EINTR);
        for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); n > 0 && NLMSG_OK(h, uint32_t(n)); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                break;
            const auto *msg = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
            *uid = msg->idiag_uid;
            found = true;
            break;
        }
    }
    ::close(fd);
    return found;
}

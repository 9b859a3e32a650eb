/*
 * Asks the kernel through NETLINK_SOCK_DIAG which user owns the other end of a local TCP
 * connection, and which user and process listen on a TCP port. Both build an inet_diag_req_v2 and
 * send it through AskSockDiag, which calls a callback for each socket in the answer.
 * FindTcpListener then maps the listening socket's inode to a process by scanning /proc/<pid>/fd
 * links with SocketHolder and reads its name from /proc/<pid>/comm. TcpPeerOwner finds an answer
 * only when the peer's socket is on this host, since the look-up names that socket exactly.
 */
#include "TcpPeerOwner.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include <dirent.h>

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
    // The port stays in network byte order; IPv4 fills the first of the four 32-bit address words,
    // IPv6 all 16 bytes.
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

// Sends one inet_diag request and hands every socket of the answer to `each` until it returns false.
// A dump request is answered in several parts, ended by NLMSG_DONE; a look-up by one exact socket in
// one. False when the kernel cannot be asked.
bool AskSockDiag(const inet_diag_req_v2 &request, bool dump,
                 const std::function<bool(const inet_diag_msg &)> &each)
{
    // Header and request go out as one datagram, and nlmsg_len covers both.
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    query.header.nlmsg_seq = 1;
    query.request = request;

    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    // With a 1-second receive timeout, recv returns -1 and reading ends instead of blocking when
    // the kernel sends nothing more.
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool asked = false;
    if (::sendto(fd, &query, sizeof query, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
        ssize_t(sizeof query)) {
        asked = true;
        alignas(nlmsghdr) char buffer[8192];
        bool more = true;
        while (more) {
            ssize_t n;
            do {
                n = ::recv(fd, buffer, sizeof buffer, 0);
            } while (n < 0 && errno == EINTR);
            // A timeout, an error or an empty read ends reading; the result stays true, because
            // the request was sent.
            if (n <= 0)
                break;
            // Only a dump is read over several datagrams; a look-up stops after the first.
            more = dump;
            for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); n > 0 && NLMSG_OK(h, uint32_t(n));
                 h = NLMSG_NEXT(h, n)) {
                // Any message that is not a socket record, or is too short to hold one, ends the
                // whole answer.
                if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                    h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    more = false; // NLMSG_DONE, NLMSG_ERROR
                    break;
                }
                // What NLMSG_DATA(h) points at, without the C cast inside that macro.
                const char *payload = reinterpret_cast<const char *>(h) + NLMSG_HDRLEN;
                if (!each(*reinterpret_cast<const inet_diag_msg *>(payload))) {
                    more = false;
                    break;
                }
            }
        }
    }
    ::close(fd);
    return asked;
}

// The process that holds the socket with this inode, among the processes whose descriptors can be read.
pid_t SocketHolder(ino_t inode)
{
    // Socket descriptors in /proc/<pid>/fd link to "socket:[<inode>]"; the first process found
    // with that link is the holder, 0 when none is.
    const std::string wanted = "socket:[" + std::to_string(inode) + ']';
    pid_t holder = 0;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return 0;
    while (holder == 0) {
        const dirent *entry = ::readdir(proc);
        if (!entry)
            break;
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Skips entries that are not plain numbers, such as "self".
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string fds = std::string("/proc/") + entry->d_name + "/fd";
        DIR *dir = ::opendir(fds.c_str());
        if (!dir)
            continue; // another user's process
        while (const dirent *fd = ::readdir(dir)) {
            char target[64];
            // readlink adds no terminator, so the length n bounds the compared text; 63 bytes hold
            // any "socket:[<inode>]" text.
            const ssize_t n = ::readlink((fds + '/' + fd->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, size_t(n)) == wanted) {
                holder = pid_t(pid);
                break;
            }
        }
        ::closedir(dir);
    }
    ::closedir(proc);
    return holder;
}

} // namespace

bool TcpPeerOwner(int descriptor, uid_t *uid)
{
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    // Both ends of the given socket are read; one that is not connected fails getpeername and
    // gives false.
    if (::getsockname(descriptor, reinterpret_cast<sockaddr *>(&local), &localLength) != 0 ||
        ::getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0)
        return false;
    Normalise(local);
    Normalise(peer);
    // Both ends must share a family after mapping, and only IPv4 and IPv6 are asked about.
    if (local.ss_family != peer.ss_family || (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
        return false;

    inet_diag_req_v2 request{};
    request.sdiag_family = uint8_t(peer.ss_family);
    request.sdiag_protocol = IPPROTO_TCP;
    // All states are accepted, so the connection is found whatever TCP state it is in.
    request.idiag_states = ~0u;
    // The peer's socket: its own side is the peer address, its far side is ours.
    Fill(peer, &request.id.idiag_sport, request.id.idiag_src);
    Fill(local, &request.id.idiag_dport, request.id.idiag_dst);
    // No cookie is known, so the kernel matches by addresses and ports alone.
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    bool found = false;
    // A look-up answers at most one socket; its uid is taken and reading stops. A failed request
    // leaves found false.
    AskSockDiag(request, false, [&](const inet_diag_msg &msg) {
        *uid = msg.idiag_uid;
        found = true;
        return false;
    });
    return found;
}

// Asks for every listening TCP socket, IPv4 first and then IPv6, and takes the first whose local
// port equals port; the answer's port is in network order, hence ntohs.
bool FindTcpListener(unsigned short port, TcpListener *listener)
{
    bool found = false;
    ino_t inode = 0;
    for (const int family : {AF_INET, AF_INET6}) {
        inet_diag_req_v2 request{};
        request.sdiag_family = uint8_t(family);
        request.sdiag_protocol = IPPROTO_TCP;
        request.idiag_states = 1u << TCP_LISTEN;
        AskSockDiag(request, true, [&](const inet_diag_msg &msg) {
            if (ntohs(msg.id.idiag_sport) != port)
                return true;
            listener->uid = msg.idiag_uid;
            inode = msg.idiag_inode;
            found = true;
            return false;
        });
        if (found)
            break;
    }
    if (!found)
        return false;
    // An inode of 0, or a holder not among the /proc entries we can read, leaves pid 0 and program
    // empty, while uid is filled either way.
    listener->pid = inode ? SocketHolder(inode) : 0;
    listener->program.clear();
    if (listener->pid) {
        std::ifstream comm("/proc/" + std::to_string(listener->pid) + "/comm");
        // comm holds the process name, at most 15 characters, ended by a newline that getline
        // drops.
        std::getline(comm, listener->program);
    }
    return true;
}

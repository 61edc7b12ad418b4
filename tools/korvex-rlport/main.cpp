// korvex-rlport FIRST LAST [6]: binds a TCP socket (IPv6 with "6", else
// IPv4) to the first free port of FIRST..LAST (within rlogin's reserved
// 512..1023) and hands it to the caller over the Unix socket on standard
// input (SCM_RIGHTS), then exits.
//
// It is installed with cap_net_bind_service so that rlogin works for a
// normal user; korvex itself never holds a capability. So it does as little
// as it can: no other input, no other ports, the capability dropped as soon
// as the port is bound.
//
// Exit status: 0 handed over, 1 bind failed (no privilege), 2 usage, 3 every
// port of the range in use, 4 the socket could not be handed over.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int PORT_FIRST = 512;
constexpr int PORT_LAST = 1023;
constexpr int CALLER_FD = 0;
enum : int { EXIT_SENT = 0, EXIT_BIND = 1, EXIT_USAGE = 2, EXIT_IN_USE = 3, EXIT_SEND = 4 };

bool portArg(const char* text, int* out)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < PORT_FIRST || v > PORT_LAST)
        return false;
    *out = (int)v;
    return true;
}

// Clears every capability set of this process; the file capability only
// ever lands in the permitted and effective sets.
bool dropCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capset, &header, data) == 0;
}

bool sendSocket(int fd)
{
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(CALLER_FD, &msg, MSG_NOSIGNAL) == 1;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 0, last = 0;
    const bool v6 = argc == 4 && std::strcmp(argv[3], "6") == 0;
    if ((argc != 3 && !v6) || !portArg(argv[1], &first) || !portArg(argv[2], &last) || first > last) {
        std::fprintf(stderr, "usage: korvex-rlport FIRST LAST [6]   (%d <= FIRST <= LAST <= %d; 6: IPv6)\n", PORT_FIRST,
                     PORT_LAST);
        return EXIT_USAGE;
    }
    struct stat st {};
    int type = 0;
    socklen_t len = sizeof type;
    if (fstat(CALLER_FD, &st) != 0 || !S_ISSOCK(st.st_mode) ||
        getsockopt(CALLER_FD, SOL_SOCKET, SO_DOMAIN, &type, &len) != 0 || type != AF_UNIX) {
        std::fprintf(stderr, "korvex-rlport: standard input must be a Unix socket to the caller\n");
        return EXIT_USAGE;
    }

    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int status = EXIT_IN_USE;
    int err = 0;
    for (int port = first; fd >= 0 && port <= last; ++port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons((uint16_t)port);
        sockaddr_in6 a6{};
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_any;
        a6.sin6_port = htons((uint16_t)port);
        const int bound = v6 ? bind(fd, (const sockaddr*)&a6, sizeof a6) : bind(fd, (const sockaddr*)&a, sizeof a);
        if (bound == 0) {
            status = EXIT_SENT;
            break;
        }
        if (errno != EADDRINUSE) {
            err = errno;
            status = EXIT_BIND;
            break;
        }
    }
    if (fd < 0) {
        err = errno;
        status = EXIT_BIND;
    }
    if (!dropCapabilities()) {
        std::fprintf(stderr, "korvex-rlport: cannot drop capabilities: %s\n", std::strerror(errno));
        return EXIT_BIND;
    }
    if (status == EXIT_BIND)
        std::fprintf(stderr, "korvex-rlport: cannot bind a port of %d..%d: %s\n", first, last, std::strerror(err));
    if (status != EXIT_SENT)
        return status;
    return sendSocket(fd) ? EXIT_SENT : EXIT_SEND;
}

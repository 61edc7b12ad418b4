/*
 * Obtains a privileged local port for rlogin by running a helper program. rlportFind looks for the
 * helper next to the running executable, then in ../libexec/korvex/. rlportBind starts it with the
 * port range and only one end of a socket pair as its standard input and an empty environment. It
 * then receives the bound socket as SCM_RIGHTS ancillary data, checks its port, and puts it in
 * place of the caller's descriptor.
 */
#include "net/rlport.h"

#include "common/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The descriptor the helper sent, or -1 when it sent none.
int receiveSocket(int from)
{
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = recvmsg(from, &msg, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    // Exactly one data byte with untruncated control data is required; a helper that exits without
    // sending gives end of file (0) here, hence -1.
    if (n != 1 || (msg.msg_flags & MSG_CTRUNC))
        return -1;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

// The socket's family (AF_INET, AF_INET6), or -1.
int familyOf(int fd)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    return getsockname(fd, (sockaddr*)&a, &len) == 0 ? a.ss_family : -1;
}

// The port fd is bound to, when it is of family; else -1.
int boundPort(int fd, int family)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, (sockaddr*)&a, &len) != 0 || a.ss_family != family)
        return -1;
    return family == AF_INET6 ? ntohs(((const sockaddr_in6*)&a)->sin6_port) : ntohs(((const sockaddr_in*)&a)->sin_port);
}

} // namespace

int rlportFind(char* out, int size)
{
    char self[RLPORT_PATH_MAX];
    // readlink adds no terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0 || !out || size <= 0)
        return 0;
    self[n] = 0;
    std::string dir(self);
    dir.erase(dir.rfind('/') + 1);
    for (const std::string& path : {dir + RLPORT_PROGRAM, dir + "../libexec/korvex/" + RLPORT_PROGRAM})
        if (executable(path) && (int)path.size() < size) {
            std::snprintf(out, (size_t)size, "%s", path.c_str());
            return 1;
        }
    return 0;
}

int rlportBind(const char* helper, int socket, int first, int last)
{
    int pair[2];
    // Both ends are close-on-exec; the dup2 below gives the child its end as descriptor 0, where
    // the flag no longer applies.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return RLPORT_FAILED;
    char firstText[8], lastText[8];
    std::snprintf(firstText, sizeof firstText, "%d", first);
    std::snprintf(lastText, sizeof lastText, "%d", last);
    // The socket handed back is of the caller's family.
    const int family = familyOf(socket) == AF_INET6 ? AF_INET6 : AF_INET;
    char v6[] = "6";
    // Without IPv6 the null in the fourth slot ends argv after the two port numbers.
    char* argv[] = {const_cast<char*>(helper), firstText, lastText, family == AF_INET6 ? v6 : nullptr, nullptr};
    char* envp[] = {nullptr};  // the helper is privileged: it gets nothing it does not need
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, helper, &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copy of the child's end so that a helper exiting without sending leads
    // to end of file instead of a hang.
    close(pair[1]);
    if (rc != 0) {
        close(pair[0]);
        logPrintf("#rlport: cannot start %s (%d)\n", helper, rc);
        return RLPORT_FAILED;
    }
    int fd = receiveSocket(pair[0]);
    close(pair[0]);
    int status = 0;
    // The helper is reaped before its status is read, retrying when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int port = fd >= 0 ? boundPort(fd, family) : -1;
    // A missing socket gives port -1, which also lands here; only the helper's in-use exit status
    // becomes 0.
    if (port < first || port > last) {
        if (fd >= 0)
            close(fd);
        logPrintf("#rlport: %s %d..%d: status %d\n", helper, first, last, status);
        return WIFEXITED(status) && WEXITSTATUS(status) == RLPORT_EXIT_IN_USE ? 0 : RLPORT_FAILED;
    }
    // The caller's descriptor number is kept: the socket layer knows it.
    rc = dup2(fd, socket);
    close(fd);
    return rc == socket ? port : RLPORT_FAILED;
}

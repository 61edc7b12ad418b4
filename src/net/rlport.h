#pragma once
// rlogin's reserved local port for a user who may not bind one: the
// korvex-rlport helper (installed with cap_net_bind_service) binds it and
// hands the socket back over a socket pair. korvex never holds the
// capability itself.

constexpr const char* RLPORT_PROGRAM = "korvex-rlport";
constexpr int RLPORT_PATH_MAX = 4096;
// Helper exit statuses the caller tells apart.
constexpr int RLPORT_EXIT_IN_USE = 3;
enum : int { RLPORT_FAILED = -1 };

// The helper's path: beside the running program (a build tree), else in
// ../libexec/korvex/ from it (an installed tree). 1 found, 0 not.
int rlportFind(char* out, int size);
// Runs helper for the ports first..last. On success the bound socket (of
// socket's family, IPv4 or IPv6) takes the place of socket (same
// descriptor) and its port is returned; 0 when
// every port of the range is in use; RLPORT_FAILED when the helper could
// not run, bind or hand the socket over.
int rlportBind(const char* helper, int socket, int first, int last);

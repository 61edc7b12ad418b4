#pragma once
// Where transferred files live. Every file a host names for a transfer is
// opened inside the transfer folder ("Options" "TransferFolder", default
// the user's download folder plus "Korvex"), never elsewhere: the host's
// name must be one plain component, and a symbolic link or anything that is
// not a regular file is not opened.
#include <cstdio>

constexpr int XFER_NAME_MAX = 64;           // a host-named file: base, ".", extension
constexpr int XFER_EREFUSED = -1;           // the name may not be used
constexpr int XFER_ENOFOLDER = -2;          // the transfer folder cannot be named or made

// The transfer folder, ending in "/", made (mode 0700) when missing. Its
// length, or XFER_ENOFOLDER.
int xferFolder(char* out, int size);
// 1 when a host-given file name may be opened in the folder: not empty, no
// "/" or "\", no byte below blank or above 0x7E, not beginning with ".".
int xferNameAllowed(const char* name);
// Opens the named file of the transfer folder for binary writing (created
// or truncated) or reading. Null with *err set (an errno value, or EPERM
// for a refused name) when it cannot; the reason is logged.
std::FILE* xferOpenHostFile(const char* name, bool write, int* err);

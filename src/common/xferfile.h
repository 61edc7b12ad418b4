#pragma once
// Where transferred files live. Every file a host names for a transfer is
// opened inside the transfer folder ("Options" "TransferFolder", default
// the user's download folder plus "Korvex"), never elsewhere: the host's
// name must be one plain component, and a symbolic link or anything that is
// not a regular file is not opened.
//
// A received file is written under a temporary name beside its own and
// gets its name only when the transfer ends cleanly; a transfer that fails
// or is cut off removes it, or keeps it as NAME.partial when the user asks
// ("Options" "TransferKeepPartial"). No transfer may leave less than
// "Options" "TransferMinFreeMB" (default 100) free on the folder's file
// system.
#include <cstdint>
#include <cstdio>

constexpr int XFER_NAME_MAX = 64;           // a host-named file: base, ".", extension
constexpr int XFER_PATH_MAX = 260;          // a written file's name or path
constexpr int64_t XFER_ROOM_RECHECK = 1 << 20; // bytes written between two questions for free space
constexpr int XFER_SUBDIR_DEPTH = 8;        // folders a host may name below the transfer folder
constexpr int XFER_EREFUSED = -1;           // the name may not be used
constexpr int XFER_ENOFOLDER = -2;          // the transfer folder cannot be named or made
constexpr int XFER_MINFREE_DEFAULT_MB = 100;
// Reasons beside the errno values: a name that may not be used, and a
// write that would leave less than the minimum free space.
constexpr int XFER_EBADNAME = 100000;
constexpr int XFER_ELOWSPACE = 100001;

// A received file while it is written: the folder it is in (open), the
// temporary name it is written under, the name it gets at a clean end.
struct XferWriting {
    int dir = -1;
    int64_t minFree = 0;                // bytes that must stay free ("TransferMinFreeMB" at the open)
    int64_t roomKnown = 0;              // bytes that may still be written before asking the file system again
    char temp[XFER_PATH_MAX] = {};
    char name[XFER_PATH_MAX] = {};
};

// How a written file ended (xferFinish).
enum : int { XFER_KEPT = 0, XFER_REMOVED = 1, XFER_PARTIAL = 2 };

// The transfer folder, ending in "/", made (mode 0700) when missing. Its
// length, or XFER_ENOFOLDER.
int xferFolder(char* out, int size);
// 1 when a host-given file name may be opened in the folder: not empty, no
// "/" or "\", no byte below blank or above 0x7E, not beginning with ".".
int xferNameAllowed(const char* name);
// 1 when a host-given folder stays inside the transfer folder: empty, or
// relative (or absolute below the transfer folder itself) with at most
// XFER_SUBDIR_DEPTH parts each allowed as a name. *rel then points at the
// part below the transfer folder.
int xferFolderAllowed(const char* folder, const char** rel);
// Opens the named file of the transfer folder (or of sub, a folder below
// it that xferFolderAllowed takes; no part of it a link) for reading, or
// for writing under a temporary name recorded in *w. Null with *err set
// (an errno value, or XFER_EBADNAME for a refused name) when it cannot;
// the reason is logged. An existing file of that name must be a regular
// file with one link when writing.
std::FILE* xferOpenHostFile(const char* sub, const char* name, bool write, XferWriting* w, int* err);
// Opens a path the operator chose (absolute, or relative to the transfer
// folder), writing as above.
std::FILE* xferOpenPath(const char* path, bool write, XferWriting* w, int* err);
// Closes f; when it was being written (w->dir open) the file is renamed
// onto its name when clean, else removed or kept as NAME.partial. XFER_KEPT,
// XFER_REMOVED or XFER_PARTIAL; *err the reason when a clean end could not
// rename (the file is then removed and XFER_REMOVED returned).
int xferFinish(std::FILE* f, XferWriting* w, bool clean, int* err);
// 0 when n more bytes may be written to w's file system, else
// XFER_ELOWSPACE (below "TransferMinFreeMB" afterwards).
int xferRoomFor(XferWriting& w, int64_t n);
// The message text of a reason ("Disk full!", "Write-protected!", ...) and
// the error digit an operator transfer reports for it.
const char* xferReason(int err, char* digit);

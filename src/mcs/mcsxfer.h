#pragma once
// Host-driven file transfer: dFzenh2p (87) writes a workstation file from
// host data, dFzenp2h (88) reads one for the host. Each builds its reply
// (func 87 or 88, Sub 0, the routing of the session's message, status
// parameters) in reply. Files live only in the transfer folder
// (common/xferfile.h): the host's drive letter is dropped and a name that
// would reach elsewhere is refused with the failure status.
#include "mcs/mcsareas.h"

#include <cstdint>
#include <span>

struct McsTerminal;

constexpr int MCS_XFER_HOSTNAME = 12;   // drive, 8 name bytes, 3 extension bytes
constexpr int MCS_XFER_NAMEBYTES = 85;  // of the name String that are looked at
constexpr int MCS_XFER_MODEBYTE = 33;   // of the options String

// The reply's size, or negative when no reply could be built (the handler
// then answers with the failure status Char 1).
int mcsXferH2P(McsAreas& areas, McsTerminal& term, std::span<const uint8_t> request, std::span<uint8_t> reply);
int mcsXferP2H(McsAreas& areas, McsTerminal& term, std::span<const uint8_t> request, std::span<uint8_t> reply);
// The file name a host name (fixed layout) stands for: base name, ".",
// extension; the drive letter is not used. Its length (0 when the base
// name is empty or a control byte is in the name).
int mcsXferFileName(const uint8_t* name, int length, char* out, int size);
// Closes the session's transfer file, if one is open (the MCS channel ends).
void mcsXferCloseFile(McsFormsState& fs);

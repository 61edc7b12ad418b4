// The session records and the selection.
#include "term/chsess.h"

#include "core/cuscr.h"

ChSession* chSessPtr = nullptr;
int chCurSlot = -1;

namespace {
// Storage for every slot, open or not; sessAt returns pointers into it, so a record's address
// never changes while the program runs.
std::array<ChSession, CH_MAX_SESSIONS> sessions{};
std::array<uint8_t, CH_MSGBUF_SIZE> msgBuf{};
}  // namespace

uint8_t* chMsgBuffer() { return msgBuf.data(); }

ChSession* sessAt(int slot) {
    return (slot >= 0 && slot < CH_MAX_SESSIONS) ? &sessions[slot] : nullptr;
}

bool sessIsOpen(int slot) { return cuScreenAt(slot) != nullptr; }

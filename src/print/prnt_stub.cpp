// Until the printing unit is in: nothing is held, so nothing is released,
// and auxiliary printing cannot start, so the host's output stays where it
// would be without a printer (on the screen, or refused by the MCS handler).
#include "print/prnt.h"

#include "common/log.h"

void PrntRelease() {}

int cuAuxOn() {
    logPrintf("#cuAuxOn: printing is not built, no job started\n");
    return 0;
}

int cuAuxWrite(std::FILE*, const uint8_t*, int) { return 0; }

void cuAuxOff() { logPrintf("#cuAuxOff\n"); }

bool cuAuxActive() { return false; }

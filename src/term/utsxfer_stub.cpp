// The receive-transfer side of UTS output is not in yet: each entry traces
// a "#" line and fails, so that no diverted byte is reported as written.
#include "term/uts.h"

#include "common/log.h"

int utsXferWrite(McsFormsState&, const uint8_t*, int length) {
    logPrintf("#utsXferWrite: no file transfer, %d bytes not written\n", length);
    return -1;
}

void utsXferClose(McsFormsState&) { logPrintf("#utsXferClose: no file transfer to close\n"); }

int utsXferPage(McsFormsState&) {
    logPrintf("#utsXferPage: no transfer control page\n");
    return -1;
}

int utsXferNextRecord(McsFormsState&, uint8_t*, int) {
    logPrintf("#utsXferNextRecord: no file transfer, no record sent\n");
    return -1;
}

void utsXferRetry(McsFormsState&) { logPrintf("#utsXferRetry: no file transfer to retry\n"); }

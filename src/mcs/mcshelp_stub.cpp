// The help display is not in yet: a request is traced with a "#" line and
// fails, so that no key is reported as help that was not shown.
#include "mcs/mcshelp.h"

#include "common/log.h"

int DoHelp(McsFormsState& fs, int, int explicitReq) {
    logPrintf("#DoHelp: no help display, key %x (explicit %d) not served\n", fs.curKey, explicitReq);
    return -1;
}

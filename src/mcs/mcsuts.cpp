// UTS output on the current session: the interpreter of term/uts.h works on
// the session's forms state, with the operations it cannot do itself
// installed from here.
#include "mcs/mcsfmt.h"
#include "mcs/mcsform.h"
#include "mcs/msr.h"
#include "mcs/mcsxpage.h"

#include "common/log.h"
#include "core/cuscr.h"
#include "core/cuview.h"
#include "term/chsess.h"
#include "term/uts.h"

#include <algorithm>

namespace {

int utsInitState(McsFormsState& fs) {
    return mcsinit(fs, mcsTermRows(), std::min(mcsTermCols(), MCS_MAX_TERM_COLS));
}

void utsForgetFormat(McsFormsState& fs) { mcsPrepFields(fs, {}); }

// The host asked for a transmission: the session's key gate runs once as if
// the user had pressed Transmit, with the forced-input flag raised.
int utsKeyGate(McsFormsState& fs) {
    ChSession* s = chSessPtr;
    McsTerminal* t = s ? s->term : nullptr;
    if (!t || static_cast<McsFormsState*>(t) != &fs) return 0;
    const uint8_t was = t->hostXmit;
    t->hostXmit = 1;
    const int r = msrSession().doKeyInput();
    // The request may have ended the channel and freed the forms state.
    if (s->term == t) t->hostXmit = was;
    return r;
}

void utsNoFieldChange(McsFormsState&) {}

int utsLangMap(int ch) { return static_cast<int>(cuView().unixToWin(ch)); }

const uint8_t* utsPrintTranslation() { return msrShell().printTranslation(); }

constexpr UtsOps kSessionUtsOps = {
    .init = utsInitState,
    .forgetFormat = utsForgetFormat,
    .keyGate = utsKeyGate,
    .fieldChanged = utsNoFieldChange,
    .printTranslation = utsPrintTranslation,
    .langMap = utsLangMap,
    .xferPage = mcsXferPage,
    .xferShow = mcsXferShow,
};

}  // namespace

void mcsUtsInstall() { utsSetOps(&kSessionUtsOps); }

void utsOut(const uint8_t* bytes, int length) {
    ChSession* s = chSessPtr;
    if (!s || !s->term) {
        logPrintf("#utsOut: no forms state, %d bytes not shown\n", length);
        return;
    }
    utsSetOps(&kSessionUtsOps);
    McsTerminal* t = s->term;
    utsOut(*t, bytes, length);
    // The renderer draws field outlines and frames from the map.
    if (cuScrPtr && s->term == t) cuScrPtr->mcsMap = t->map.get();
}

#pragma once
// Help for MCS screens as the keyboard editor asks for it.
#include "mcs/mcsareas.h"

// Help for the key in fs.curKey (a function key: help only when it is one of
// the screen's help keys) or, with explicitReq, the help for the cursor's
// position whatever the key. 1 when help was shown (the key is consumed), 0
// when the key is no help key, negative when no help could be shown.
int DoHelp(McsFormsState& fs, int wait, int explicitReq);

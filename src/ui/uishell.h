#pragma once
// The shell as the layers below see it: the tables of operations it installs
// at start-up, and the start-up loads and program-end releases the screen
// layer drives from cuInit and cuTerm through them.

// Installs every table the lower layers call up through: the screen's view
// (core/cuview.h), the MCS handler's shell services (mcs/msr.h), and the
// session table's own (sessInstallOps). Start-up calls it first; so do the
// tools and the tests that run the program's layers.
void uiInstallOps();

// Host list of the "Hosts" section. Returns the number of hosts.
int uiLoadHosts();
// Keyboard language and national key maps. Returns 0.
int kbLoadLangMaps();
// The keyboard's national language code (used for national upper-casing).
int kbLanguageCode();
// Frees the status-line buffers.
void uiStatusFree();

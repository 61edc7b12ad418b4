#pragma once
// The configuration dialogs: Configuration (the host list with each host's
// protocol, the bell, compression, MCS sampling, type-ahead, Windows
// controls, the keystroke delay, the session limit, printing, and the
// [Options] keys that say what hosts may do on the workstation), the
// Configuration Password prompt and Modify Password.
//
// Nothing reaches the configuration store until OK, which saves it. A host
// keeps its ports, fingerprint, Backspace and call-back settings when the
// sorted list moves it to another number.

#include "plat/plat.h"

#include <cstdint>

constexpr int UI_DLG_CONFIG = 105;
constexpr int UI_DLG_CONFIGPWD = 117;
constexpr int UI_DLG_MODIFYPWD = 118;
constexpr int UI_HELP_CONFIG = 36;
constexpr int UI_PRINT_MODES = 6;

// Controls of the Configuration dialog. The three protocol radio buttons
// are one group (UI_CFG_PROTOCOL: 0 Telnet, 1 Rlogin, 2 SSH).
enum : int32_t {
    UI_CFG_PASSWORD = 3,
    UI_CFG_HOSTNAME = 1014,
    UI_CFG_HOSTS = 1015,
    UI_CFG_ADD = 1016,
    UI_CFG_DELETE = 1017,
    UI_CFG_USERID = 1019,
    UI_CFG_AUDIBLE = 1020,
    UI_CFG_VISUAL = 1021,
    UI_CFG_COMPRESSION = 1022,
    UI_CFG_SAMPLING = 1023,
    UI_CFG_PRINTMODE = 1024,
    UI_CFG_PRINTMAP = 1025,
    UI_CFG_PRINTTIMEOUT = 1026,
    UI_CFG_FONTS = 1028,
    UI_CFG_FORMFEED = 1029,
    UI_CFG_HELP = 1030,
    UI_CFG_CHARDELAY = 1036,
    UI_CFG_MAXSESSIONS = 1037,
    UI_CFG_WINCONTROLS = 1052,
    UI_CFG_TYPEAHEAD = 1053,
    UI_CFG_PROTOCOL = 1057,
    UI_CFG_ZENDRA = 1060,       // "Zendra host" of the selected host
    UI_CFG_LISTENADDRESS = 1070,
    UI_CFG_CALLBACKFROM = 1071,
    UI_CFG_HOSTPROGRAMS = 1072,
    UI_CFG_TRANSFERFOLDER = 1073,
    UI_CFG_PORT = 1074,         // the selected host's port for its protocol ("" the default)
    UI_CFG_ENTERXMIT = 1080,    // "Enter Transmits Forms" (EnterTransmits, as the Options menu item)
    UI_CFG_CALLBACKSSH = 1075,  // the selected SSH host's call-backs through its connection
};
// Controls of the two password dialogs.
enum : int32_t { UI_PWD_FIELD = 1040, UI_PWD_OLD = 1041, UI_PWD_NEW = 1042, UI_PWD_CONFIRM = 1043 };

// Command 229. Asks for the configuration password first when one is set.
// 1 when OK saved the configuration, 0 when nothing changed, -1 when OK
// could not write every setting (the failure was shown).
int uiConfigDialog(PWnd owner);

// The Configuration Password prompt: true once the typed password equals
// the setting; false when cancelled. Without a password set it is not shown
// and answers true.
bool uiConfigPasswordDialog(PWnd owner);

// Modify Password: password (UI_PASSWORD_MAX + 1 bytes) is the setting the
// old password must match, and takes the new one on OK. 1 changed, 0 not.
int uiModifyPasswordDialog(PWnd owner, char* password);

// The printer font dialog the "Fonts..." button opens; until printing
// installs one the button stays grey.
using UiPrinterFontDialog = int (*)(PWnd owner);
void uiSetPrinterFontDialog(UiPrinterFontDialog dialog);

// Checks of the [Options] keys the dialog edits: 0 when the text is good
// (empty is good: the default), else -1 with a message for the user in msg.
int uiCheckListenAddress(const char* text, char* msg, int size);
int uiCheckCallbackFrom(const char* text, char* msg, int size);
int uiCheckHostPrograms(const char* text, char* msg, int size);
int uiCheckTransferFolder(const char* text, char* msg, int size);

// A number field as the dialog reads it: blanks around digits are allowed;
// anything else, or a value above 2^31 - 1, is no number (-1).
int64_t uiFieldNumber(const char* text);

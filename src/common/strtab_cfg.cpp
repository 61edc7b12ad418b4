// Texts of the configuration dialogs.
#include "common/strtab.h"

namespace {

// Numbers here lie in 12002..12019 and must not repeat one in another table, because strGet
// returns the first match in strTables order.
constexpr StrEntry strCfg[] = {
    {12002, "Print with CUPS"},
    {12003, "Print binary data with CUPS"},
    {12004, "Print to LPT1"},
    {12005, "Print to LPT2"},
    {12006, "Print binary data to LPT1"},
    {12007, "Print binary data to LPT2"},
    {12009, "Host already exists, not added."},
    {12010, "Unknown host name, not added."},
    {12011, "Please select a host to delete."},
    {12012, "Error"},
    {12016, "Password Error"},
    {12017, "The password is incorrect.  Please retype your password."},
    {12018, "The old password is incorrect."},
    {12019, "The passwords you typed do not match.  Type the new password in both text boxes."},
};

}  // namespace

// Defined outside the unnamed namespace so strtab.cpp can list it in strTables.
const StrTable strCfgTable = strTableOf(strCfg);

// Texts of the forms dialogs and the host's application menu.
#include "common/strtab.h"

namespace {

constexpr StrEntry strDlg[] = {
    {12025, "%s: Type response and press Enter."},
    {12026, "%s: Type a single character."},
    {12027, "&Field Help"},
    {12028, "Sc&reen Help"},
    {12029, "S&ystem Help"},
    {12030, "&Application"},
};

} // namespace

const StrTable strDlgTable = strTableOf(strDlg);

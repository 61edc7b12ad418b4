/*
 * Holds the main unit's numbered texts and gathers every unit's table into one list that strGet
 * searches. Lookup scans table by table in list order, then entry by entry, so when a number
 * appears in two tables the earlier table's text wins.
 */
#include "common/strtab.h"

namespace {

// The scan relies on no order or continuity in the numbers; 17012 is a format with two %s that its
// caller fills.
constexpr StrEntry strMain[] = {
    {12001, "Korvex"},
    {12015, "Version"},
    {12021, "Desktop attributes saved."},
    {16013, "Error resizing the application's message queue"},
    {16017, "Syxtax error in macro parameter specification"},
    {16018, "&Stop Recording"},
    {16019, "&Stop Playback"},
    {16020, "&Stop Record/Playback"},
    {16021, "Error"},
    {16026, "Unable to start Korvex.\nMake sure that the TCP/IP drivers are loaded."},
    {16027, "Unable to start Korvex.\nKorvex may already be running."},
    {16028, "Sorry but help is not available."},
    {16029, "Help name used was:"},
    {16033, "Build"},
    {16034, "Sorry, Help is not defined"},
    {16035, "for this field or screen"},
    {16036, "Revision"},
    {17011, "No clipboard viewer found: install xclipboard (package x11-apps) or xcb"},
    {17012, "Moving KORVEX.INI file from '%s' to '%s'"},
    {17013,
     "A KORVEX.INI file exists from an earlier installation of Korvex. Do you wish to keep this file as the "
     "common starting configuration file for all new users of Korvex?"},
    {17014, "Unable to open the file in a text editor: xdg-open (package xdg-utils) or xedit is needed"},
};

}  // namespace

// strTableOf takes the count from the array's type, so entries added above are counted with no
// change here.
const StrTable strMainTable = strTableOf(strMain);

namespace {

// Every unit's table; the socket error texts (10004..11004) join here.
const StrTable* const strTables[] = {
    &strMainTable,
    &strSockTable,
    &strCfgTable,
    &strDlgTable,
    &strRecTable,
};

}  // namespace

// For 16021 the scan passes the main table's first eight entries and returns "Error" from the
// ninth.
const char* strGet(int number) {
  for (const StrTable* t : strTables)
    for (int i = 0; i < t->count; ++i)
      if (t->entries[i].number == number) return t->entries[i].text;
  // An unknown number yields a static empty string, so a caller may print the result with no null
  // check.
  return "";
}

// The configuration dialogs.
#include "ui/cfgdlg.h"

#include "common/compress.h"
#include "common/log.h"
#include "common/profile.h"
#include "common/strtab.h"
#include "mcs/msr.h"
#include "net/com.h"
#include "net/login.h"
#include "net/korvex.h"
#include "plat/folders.h"
#include "ui/config.h"
#include "ui/uiframe.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Buffer size of the numeric edit fields (port, keystroke delay, maximum sessions, timeout),
// terminator included.
constexpr int kNumberText = 16;
// uiFieldNumber gives -1 for an empty field as well, so a cleared Timeout is also saved as 30
// seconds.
constexpr int kDefaultPrintTimeout = 30;    // a Timeout that is no number

// The radio group's choices and the protocol each stands for.
constexpr std::array<const char*, 3> kProtocolNames{"Telnet", "Rlogin", "SSH"};
// Indexed like kProtocolNames: the radio group's value is the index into both, so the two arrays
// must stay in the same order.
constexpr std::array<int32_t, 3> kProtocols{KVX_DESC_TELNET, KVX_DESC_RLOGIN, KVX_DESC_SSH};

// "Print Mode" words by print mode, and the list's texts.
constexpr std::array<const char*, UI_PRINT_MODES> kPrintModeWords{"", "RAW", "LPT1", "LPT1RAW", "LPT2", "LPT2RAW"};
// String-table ids of the combo's texts, indexed by print mode like kPrintModeWords; the combo's
// value is that index.
constexpr std::array<int, UI_PRINT_MODES> kPrintModeTexts{12002, 12003, 12004, 12006, 12005, 12007};

// Set through uiSetPrinterFontDialog; while null the Fonts button stays greyed and its
// notification does nothing.
UiPrinterFontDialog g_fontDialog = nullptr;

// The open Configuration dialog: its own copy of the host list (sorted,
// each host with everything that belongs to it), the field buffers and the
// password that OK will store.
struct ConfigDialog {
    // Parent of every message box raised from the dialog's callbacks, which reach this state only
    // through g_dlg.
    PWnd owner;
    // Kept in hostOrder order by insertHost; slots from count on are zero, since fillDialog clears
    // the array and removeHost clears the slot it vacates.
    std::array<UiHost, UI_MAX_HOSTS> hosts;
    // The list box's item texts: entry i points at hosts[i].name, so a shift of hosts changes what
    // an index shows without touching these pointers.
    std::array<const char*, UI_MAX_HOSTS> names;
    // Hosts in use, never above UI_MAX_HOSTS; the list control's itemCount is set from it after
    // each add or delete.
    int count;
    // Combo texts resolved once from kPrintModeTexts by fillDialog.
    std::array<const char*, UI_PRINT_MODES> modeTexts;
    // The Host Name edit's buffer; Add and Delete read it trimmed and clear it afterwards.
    char hostName[UI_HOSTNAME_MAX + 1];
    // The Port edit's buffer, parsed by typedPort and rewritten by showPort when a host or
    // protocol is chosen.
    char port[kNumberText];
    char userId[UI_USERID_MAX + 1];
    char delay[kNumberText];
    char maxSessions[kNumberText];
    char timeout[kNumberText];
    char listen[PROFILE_PATH_MAX + 1];
    char callbackFrom[MSR_TRUST_TEXT_MAX];
    char hostPrograms[MSR_TRUST_TEXT_MAX];
    char transferFolder[PROFILE_PATH_MAX + 1];
    // The configuration password as edited through the Password button; applyDialog copies it to
    // the configuration only on OK, and uiConfigDialog wipes it either way.
    char password[UI_PASSWORD_MAX + 1];
    bool storedPrintMap;        // the mapping setting, shown while a binary mode greys the box
};
// One dialog state for the process; uiConfigDialog reassigns it at each opening, so the buffer
// addresses held by kOptionFields stay valid.
ConfigDialog g_dlg;

// The radio index of a protocol, found by its position in kProtocols; for example KVX_DESC_SSH
// gives 2.
int32_t protocolIndex(int32_t protocol)
{
    for (size_t i = 0; i < kProtocols.size(); ++i)
        if (kProtocols[i] == protocol)
            return (int32_t)i;
    return 1;   // Rlogin+ is listed as Rlogin
}

// The list box is sorted as Windows sorts one: without regard to case.
int hostOrder(const char* a, const char* b)
{
    // Ties of strcasecmp are broken by strcmp so that the order is total: "ABC" sorts before
    // "abc".
    int c = strcasecmp(a, b);
    return c ? c : std::strcmp(a, b);
}

// The entry of a name, as the list box finds one (case does not count:
// host names are the same host in any case), or -1.
int findHost(const char* name)
{
    // Linear search; the first case-insensitive match wins.
    for (int i = 0; i < g_dlg.count; ++i)
        if (strcasecmp(g_dlg.hosts[(size_t)i].name, name) == 0)
            return i;
    return -1;
}

// Points each used list entry at its slot's name, so a slot that has just come into use gets its
// pointer.
void refreshNames()
{
    for (int i = 0; i < g_dlg.count; ++i)
        g_dlg.names[(size_t)i] = g_dlg.hosts[(size_t)i].name;
}

// Inserts a host at its sorted place; returns its index.
int insertHost(const UiHost& h)
{
    // The new host goes after every entry that sorts at or before it. For example, with "alpha"
    // and "gamma", "Beta" stops at index 1 and "gamma" moves to 2. Callers keep count below
    // UI_MAX_HOSTS: addHost refuses a full list and fillDialog stops at UI_MAX_HOSTS.
    int at = 0;
    while (at < g_dlg.count && hostOrder(g_dlg.hosts[(size_t)at].name, h.name) <= 0)
        ++at;
    // Shifts from the end so that no entry is overwritten before it has been moved.
    for (int i = g_dlg.count; i > at; --i)
        g_dlg.hosts[(size_t)i] = g_dlg.hosts[(size_t)i - 1];
    g_dlg.hosts[(size_t)at] = h;
    ++g_dlg.count;
    refreshNames();
    return at;
}

// Closes the gap by moving the later hosts down one slot.
void removeHost(int at)
{
    for (int i = at; i + 1 < g_dlg.count; ++i)
        g_dlg.hosts[(size_t)i] = g_dlg.hosts[(size_t)i + 1];
    --g_dlg.count;
    // Clears the slot that fell out of use, so slots past count stay zero.
    g_dlg.hosts[(size_t)g_dlg.count] = UiHost{};
    refreshNames();
}

// Linear search by control id, or null; the callers dereference the result directly, so each id
// they ask for must be in the form.
PDlgControl* control(const PDlgForm* form, int32_t id)
{
    for (int i = 0; i < form->count; ++i)
        if (form->controls[i].id == id)
            return &form->controls[i];
    return nullptr;
}

void setFlag(PDlgControl* c, uint32_t flag, bool on)
{
    c->flags = on ? (c->flags | flag) : (c->flags & ~flag);
}

// Modes 1, 3 and 5 are the "RAW", "LPT1RAW" and "LPT2RAW" words of kPrintModeWords.
bool binaryMode(int mode) { return mode == 1 || mode == 3 || mode == 5; }

// The controls that depend on the print mode: a binary mode greys the
// mapping box (which shows the stored setting); form feeds and fonts are
// for Windows printing only.
void applyPrintMode(PDlgForm* form)
{
    // Read from the combo's current value, so this works both before the dialog shows and after
    // each change of mode.
    int mode = control(form, UI_CFG_PRINTMODE)->value;
    PDlgControl* map = control(form, UI_CFG_PRINTMAP);
    if (binaryMode(mode)) {
        // applyDialog takes the box only for modes 0, 2 and 4, so under a binary mode the stored
        // setting is kept, and the greyed box shows it.
        map->value = g_dlg.storedPrintMap ? 1 : 0;
        setFlag(map, PDC_DISABLED, true);
    } else {
        setFlag(map, PDC_DISABLED, false);
    }
    // Mode 0 is the one with the empty word; every other mode greys form feeds.
    setFlag(control(form, UI_CFG_FORMFEED), PDC_DISABLED, mode != 0);
    // Fonts also stays greyed while no font dialog has been registered.
    setFlag(control(form, UI_CFG_FONTS), PDC_DISABLED, mode != 0 || !g_fontDialog);
}

void warn(int text)
{
    // Every warning of the dialog shares the same title string and is owned by the dialog's
    // window.
    platMessageBox(g_dlg.owner, strGet(text), strGet(12012), PMB_OK | PMB_ICONWARNING);
}

// Blanks around a typed name do not belong to it.
void trimInto(const char* in, char* out, int size)
{
    while (*in == ' ' || *in == '\t')
        ++in;
    // strnlen is capped at size - 1 so the copy and its terminator always fit; longer text is cut
    // before trailing blanks are trimmed. For example, "  host1  " gives "host1".
    int n = (int)strnlen(in, (size_t)size - 1);
    while (n > 0 && (in[n - 1] == ' ' || in[n - 1] == '\t'))
        --n;
    std::memcpy(out, in, (size_t)n);
    out[n] = 0;
}

// The port a host uses with a protocol.
int32_t& portOf(UiHost& h, int32_t protocol)
{
    // Returns a reference so callers can assign the port. Any protocol other than Telnet and SSH,
    // Rlogin included, uses rloginPort.
    return protocol == KVX_DESC_TELNET ? h.telnetPort : protocol == KVX_DESC_SSH ? h.sshPort : h.rloginPort;
}

int32_t defaultPort(int32_t protocol)
{
    // The same split as portOf, and the same values addHost gives a new host.
    return protocol == KVX_DESC_TELNET ? 23 : protocol == KVX_DESC_SSH ? 22 : 513;
}

// The port field as a port: 1..65535, 0 for empty, -1 for anything else.
int typedPort()
{
    char text[kNumberText];
    // The field is trimmed, and uiFieldNumber rejects anything after the digits. For example,
    // "8080" gives 8080, "" gives 0, and "0", "70000" or "22x" give -1.
    trimInto(g_dlg.port, text, sizeof text);
    if (!text[0])
        return 0;
    int64_t n = uiFieldNumber(text);
    return n >= 1 && n <= 65535 ? (int)n : -1;
}

void showPort(const UiHost& h)
{
    // The copy exists only because portOf takes a non-const reference.
    UiHost copy = h;
    snprintf(g_dlg.port, sizeof g_dlg.port, "%d", (int)portOf(copy, h.protocol));
}

void addHost(PDlgForm* form)
{
    char typed[UI_HOSTNAME_MAX + 1];
    trimInto(g_dlg.hostName, typed, sizeof typed);
    if (!typed[0])
        return;
    // "name:port" names the port as the port field does.
    char name[UI_HOSTNAME_MAX + 1];
    int given = 0;
    // When loginSplitHost reports failure, the whole trimmed text is used as the name.
    if (loginSplitHost(typed, name, (int)sizeof name, &given) < 0)
        snprintf(name, sizeof name, "%s", typed);
    // A port in the name wins over the port field. A bad port field gives -1, which the check
    // below ignores, so the protocol's default is kept.
    if (given == 0)
        given = typedPort();
    // The duplicate check ignores case, so "Host" cannot be added next to "host".
    if (findHost(name) >= 0) {
        warn(12009);
        return;
    }
    // Hosts beyond the twentieth could not be kept: refuse rather than drop.
    if (g_dlg.count >= UI_MAX_HOSTS) {
        char text[COM_TEXT_MAX];
        snprintf(text, sizeof text, "The host list is full (%d hosts), not added.", UI_MAX_HOSTS);
        platMessageBox(g_dlg.owner, text, strGet(12012), PMB_OK | PMB_ICONWARNING);
        return;
    }
    // The name must resolve to at least one address before anything is changed.
    ComAddr addr[1];
    if (comHostAddrsAny(name, addr, 1) <= 0) {
        warn(12010);
        return;
    }
    PDlgControl* list = control(form, UI_CFG_HOSTS);
    // The selected name is copied by value, because insertHost shifts slots and the old index may
    // then show another host.
    const char* selected = list->value >= 0 && list->value < g_dlg.count ? g_dlg.names[(size_t)list->value] : nullptr;
    char keep[UI_HOSTNAME_MAX + 1] = "";
    if (selected)
        snprintf(keep, sizeof keep, "%s", selected);
    UiHost h{};
    snprintf(h.name, sizeof h.name, "%s", name);
    int32_t pick = control(form, UI_CFG_PROTOCOL)->value;
    // An out-of-range radio value falls back to Rlogin.
    h.protocol = kProtocols[(size_t)(pick >= 0 && pick < 3 ? pick : 1)];
    h.telnetPort = 23;
    h.rloginPort = 513;
    h.sshPort = 22;
    // Only the port of the chosen protocol takes the given port; the other two keep their
    // defaults.
    if (given > 0)
        portOf(h, h.protocol) = given;
    insertHost(h);
    // The list must learn the new count, or the added entry would not show. The new host is not
    // selected.
    list->itemCount = g_dlg.count;
    list->value = keep[0] ? findHost(keep) : -1;   // the selection stays with its host
    g_dlg.hostName[0] = 0;
    g_dlg.port[0] = 0;
}

void deleteHost(PDlgForm* form)
{
    char name[UI_HOSTNAME_MAX + 1];
    trimInto(g_dlg.hostName, name, sizeof name);
    // Deletion goes by the typed name, not by the list's selection; an empty name counts as not
    // found.
    int at = name[0] ? findHost(name) : -1;
    if (at < 0) {
        warn(12011);
        return;
    }
    PDlgControl* list = control(form, UI_CFG_HOSTS);
    int sel = list->value;
    removeHost(at);
    list->itemCount = g_dlg.count;
    // The selection follows its host: it is cleared when that host is deleted and drops by one
    // when the host was below the deleted one. For example, with a, b, c and c selected, deleting
    // b leaves index 1, still c.
    list->value = sel == at || sel < 0 || sel > g_dlg.count ? -1 : (sel > at ? sel - 1 : sel);
    g_dlg.hostName[0] = 0;
}

// The call-back check box shows the selected host's setting; it means
// something for SSH hosts only.
void showCallback(PDlgForm* form, const UiHost* h)
{
    PDlgControl* box = control(form, UI_CFG_CALLBACKSSH);
    // With no host, the box is unticked. Otherwise it is ticked unless the host's call-backs are
    // off, and it is greyed for non-SSH hosts while still showing their setting.
    box->value = h && !h->sshCallbackOff ? 1 : 0;
    setFlag(box, PDC_DISABLED, !h || h->protocol != KVX_DESC_SSH);
}

void selectHost(PDlgForm* form)
{
    int sel = control(form, UI_CFG_HOSTS)->value;
    // No selection (-1) changes nothing.
    if (sel < 0 || sel >= g_dlg.count)
        return;
    snprintf(g_dlg.hostName, sizeof g_dlg.hostName, "%s", g_dlg.hosts[(size_t)sel].name);
    control(form, UI_CFG_PROTOCOL)->value = protocolIndex(g_dlg.hosts[(size_t)sel].protocol);
    showPort(g_dlg.hosts[(size_t)sel]);
    showCallback(form, &g_dlg.hosts[(size_t)sel]);
    // Only UI_ZENDRA_ON ticks the box, so a host that is off and one never set both show unticked.
    control(form, UI_CFG_ZENDRA)->value = g_dlg.hosts[(size_t)sel].zendra == UI_ZENDRA_ON ? 1 : 0;
}

void chooseCallback(PDlgForm* form)
{
    int sel = control(form, UI_CFG_HOSTS)->value;
    if (sel >= 0 && sel < g_dlg.count)
        g_dlg.hosts[(size_t)sel].sshCallbackOff = control(form, UI_CFG_CALLBACKSSH)->value == 0;
}

// The box stores its state with the selected host; a host never ticked or
// cleared keeps the question of its first "$OPEN".
void chooseZendra(PDlgForm* form)
{
    int sel = control(form, UI_CFG_HOSTS)->value;
    if (sel >= 0 && sel < g_dlg.count)
        g_dlg.hosts[(size_t)sel].zendra = control(form, UI_CFG_ZENDRA)->value ? UI_ZENDRA_ON : UI_ZENDRA_OFF;
}

void chooseProtocol(PDlgForm* form)
{
    int sel = control(form, UI_CFG_HOSTS)->value;
    int32_t pick = control(form, UI_CFG_PROTOCOL)->value;
    // With a host selected, the change applies to it at once. The port field is rewritten with
    // that host's stored port for the new protocol, replacing any port typed but not yet applied.
    // With no selection, the radio only sets the protocol of the next Add.
    if (sel >= 0 && sel < g_dlg.count && pick >= 0 && pick < 3) {
        g_dlg.hosts[(size_t)sel].protocol = kProtocols[(size_t)pick];
        showPort(g_dlg.hosts[(size_t)sel]);
        showCallback(form, &g_dlg.hosts[(size_t)sel]);
    }
}

// The [Options] fields, each checked before anything is kept.
struct OptionField {
    // The dialog control the field belongs to.
    int32_t id;
    // The [Options] setting name applyDialog writes the field under.
    const char* key;
    // Points into g_dlg's buffer for the field; optionsGood rewrites it in trimmed form.
    char* text;
    int size;
    // Returns a negative value after writing a message for the user into msg.
    int (*check)(const char* text, char* msg, int size);
};
const OptionField kOptionFields[] = {
    {UI_CFG_LISTENADDRESS, "ListenAddress", g_dlg.listen, (int)sizeof g_dlg.listen, uiCheckListenAddress},
    {UI_CFG_CALLBACKFROM, "CallbackFrom", g_dlg.callbackFrom, (int)sizeof g_dlg.callbackFrom, uiCheckCallbackFrom},
    {UI_CFG_HOSTPROGRAMS, "HostPrograms", g_dlg.hostPrograms, (int)sizeof g_dlg.hostPrograms, uiCheckHostPrograms},
    {UI_CFG_TRANSFERFOLDER, "TransferFolder", g_dlg.transferFolder, (int)sizeof g_dlg.transferFolder,
     uiCheckTransferFolder},
};

// OK: the typed options must be good before the dialog closes.
bool optionsGood()
{
    // Checked in table order; the first failure shows its message and stops.
    for (const OptionField& f : kOptionFields) {
        char trimmed[MSR_TRUST_TEXT_MAX];
        trimInto(f.text, trimmed, sizeof trimmed);
        // The trimmed text replaces the typed text, so the trimmed form is both what is checked
        // and what is saved.
        snprintf(f.text, (size_t)f.size, "%s", trimmed);
        char msg[COM_TEXT_MAX];
        if (f.check(f.text, msg, sizeof msg) < 0) {
            platMessageBox(g_dlg.owner, msg, strGet(12012), PMB_OK | PMB_ICONWARNING);
            // false keeps the dialog open with the typed values, so the user can correct them.
            return false;
        }
    }
    return true;
}

// Returns PID_OK to let OK close the dialog; 0 keeps it open. OK is the only control with a check.
int32_t configNotify(PDlgForm* form, int32_t id)
{
    switch (id) {
    case UI_CFG_HOSTS:
        selectHost(form);
        break;
    case UI_CFG_PROTOCOL:
        chooseProtocol(form);
        break;
    case UI_CFG_CALLBACKSSH:
        chooseCallback(form);
        break;
    case UI_CFG_ZENDRA:
        chooseZendra(form);
        break;
    case UI_CFG_ADD:
        addHost(form);
        break;
    case UI_CFG_DELETE:
        deleteHost(form);
        break;
    case UI_CFG_PRINTMODE:
        applyPrintMode(form);
        break;
    case UI_CFG_FONTS:
        if (g_fontDialog)
            g_fontDialog(g_dlg.owner);
        break;
    case UI_CFG_PASSWORD:
        // The password is edited in g_dlg only; it reaches the configuration when the dialog ends
        // with OK.
        uiModifyPasswordDialog(g_dlg.owner, g_dlg.password);
        break;
    case UI_CFG_HELP:
        uiOpenHelpTopic(UI_HELP_CONFIG);
        break;
    case PID_OK:
        return optionsGood() ? PID_OK : 0;
    default:
        break;
    }
    return 0;
}

void fillDialog()
{
    const UiConfig& c = uiConfig();
    g_dlg.count = 0;
    g_dlg.hosts = {};
    // Hosts beyond UI_MAX_HOSTS in the configuration are not loaded.
    for (int i = 0; i < c.hostCount && i < UI_MAX_HOSTS; ++i) {
        UiHost h = c.hosts[(size_t)i];
        // The radio group has no Rlogin+ choice, so such a host is shown as Rlogin and saved back
        // as Rlogin on OK.
        if (h.protocol == KVX_DESC_RLOGINPLUS)
            h.protocol = KVX_DESC_RLOGIN;
        // The Zendra setting is looked up by the host's configuration index, before sorting moves
        // it.
        h.zendra = uiZendraSetting(i);
        insertHost(h);
    }
    for (size_t i = 0; i < kPrintModeTexts.size(); ++i)
        g_dlg.modeTexts[i] = strGet(kPrintModeTexts[i]);
    g_dlg.hostName[0] = 0;
    snprintf(g_dlg.userId, sizeof g_dlg.userId, "%s", c.defaultUserId);
    snprintf(g_dlg.delay, sizeof g_dlg.delay, "%u", c.charDelay);
    snprintf(g_dlg.maxSessions, sizeof g_dlg.maxSessions, "%d", c.maxSessions);
    snprintf(g_dlg.timeout, sizeof g_dlg.timeout, "%u", c.printTimeout);
    // The four [Options] texts come from the profile itself, not from UiConfig.
    cfgGetString("Options", "ListenAddress", "", g_dlg.listen, sizeof g_dlg.listen);
    cfgGetString("Options", "CallbackFrom", "", g_dlg.callbackFrom, sizeof g_dlg.callbackFrom);
    cfgGetString("Options", "HostPrograms", "", g_dlg.hostPrograms, sizeof g_dlg.hostPrograms);
    cfgGetString("Options", "TransferFolder", "", g_dlg.transferFolder, sizeof g_dlg.transferFolder);
    snprintf(g_dlg.password, sizeof g_dlg.password, "%s", c.configPassword);
    g_dlg.storedPrintMap = c.aux1PrinterMap;
}

// Exact, case-sensitive match against kPrintModeWords; "LPT2RAW" gives 5, and an unknown word
// falls back to mode 0.
int printModeOf(const char* word)
{
    for (size_t i = 0; i < kPrintModeWords.size(); ++i)
        if (std::strcmp(kPrintModeWords[i], word) == 0)
            return (int)i;
    return 0;
}

// OK: everything into memory, the two options written at once, then the
// configuration saved.
int applyDialog(const PDlgForm& form)
{
    auto value = [&form](int32_t id) { return control(&form, id)->value; };
    UiConfig& c = uiConfigMut();
    UiOptions& o = uiOptionsMut();
    int rc = 0;

    // A port typed for the selected host goes with its protocol.
    const int sel = value(UI_CFG_HOSTS);
    // Applies only to the selected host. An empty field stores the protocol's default, for example
    // 22 for SSH; an invalid field (-1) leaves the stored port as it was.
    if (sel >= 0 && sel < g_dlg.count && typedPort() >= 0) {
        UiHost& h = g_dlg.hosts[(size_t)sel];
        portOf(h, h.protocol) = typedPort() > 0 ? typedPort() : defaultPort(h.protocol);
    }
    // The call-back box is taken only for SSH hosts, since it is greyed for any other protocol.
    if (sel >= 0 && sel < g_dlg.count && g_dlg.hosts[(size_t)sel].protocol == KVX_DESC_SSH)
        g_dlg.hosts[(size_t)sel].sshCallbackOff = value(UI_CFG_CALLBACKSSH) == 0;
    c.hostCount = g_dlg.count;
    // The whole table is rewritten, so hosts deleted in the dialog are gone from the
    // configuration.
    for (int i = 0; i < UI_MAX_HOSTS; ++i)
        c.hosts[(size_t)i] = i < g_dlg.count ? g_dlg.hosts[(size_t)i] : UiHost{};
    // Unused slots are not left all zero: they get the Rlogin port and the default protocol.
    for (int i = g_dlg.count; i < UI_MAX_HOSTS; ++i) {
        c.hosts[(size_t)i].rloginPort = 513;
        c.hosts[(size_t)i].protocol = o.protocol;
    }
    snprintf(c.defaultUserId, sizeof c.defaultUserId, "%s", g_dlg.userId);
    bool audible = value(UI_CFG_AUDIBLE) != 0, visual = value(UI_CFG_VISUAL) != 0;
    c.beep = audible && visual ? UiBeep::Both : visual ? UiBeep::Visual : audible ? UiBeep::Audible : UiBeep::None;
    c.compression = value(UI_CFG_COMPRESSION) != 0;
    // The compression choice is applied to the connection layer at once, not only stored.
    comSetCompressionOption(c.compression);
    o.winControls = value(UI_CFG_WINCONTROLS) != 0;
    o.typeAhead = value(UI_CFG_TYPEAHEAD) != 0;
    o.enterTransmits = value(UI_CFG_ENTERXMIT) != 0;
    // || stops at the first failed write, so the later settings are not written then; the rest of
    // OK still runs.
    if (uiWriteSetting("Options", "WinControls", o.winControls ? "ON" : "OFF") < 0 ||
        uiWriteSetting("Options", "TypeAhead", o.typeAhead ? "ON" : "OFF") < 0 ||
        uiWriteSetting("Options", "EnterTransmits", o.enterTransmits ? "ON" : "OFF") < 0)
        rc = -1;

    bool sample = value(UI_CFG_SAMPLING) != 0;
    // Sampling is started or stopped only when the box differs from the current state.
    if (sample && !mcsSampleIsOn())
        mcsSampleStart();
    else if (!sample && mcsSampleIsOn())
        mcsSampleStop();

    int mode = value(UI_CFG_PRINTMODE);
    // An out-of-range combo value is saved as mode 0.
    if (mode < 0 || mode >= UI_PRINT_MODES)
        mode = 0;
    snprintf(c.printMode, sizeof c.printMode, "%s", kPrintModeWords[(size_t)mode]);
    if (mode == 0 || mode == 2 || mode == 4)
        c.aux1PrinterMap = value(UI_CFG_PRINTMAP) != 0;
    c.generateFF = value(UI_CFG_FORMFEED) != 0;

    // uiFieldNumber never exceeds INT32_MAX, so the cast cannot wrap.
    int64_t n = uiFieldNumber(g_dlg.timeout);
    c.printTimeout = (uint32_t)(n < 0 ? kDefaultPrintTimeout : n);
    // A keystroke delay that is empty or no number is saved as 0.
    n = uiFieldNumber(g_dlg.delay);
    c.charDelay = (uint32_t)(n < 0 ? 0 : n);
    // The session table holds eight; the loader reads anything outside 1..8
    // as 8, and so does the dialog.
    n = uiFieldNumber(g_dlg.maxSessions);
    // For example "0", "" or "12" all give UI_DEFAULT_MAXSESSIONS.
    c.maxSessions = n < 1 || n > UI_DEFAULT_MAXSESSIONS ? UI_DEFAULT_MAXSESSIONS : (int32_t)n;
    snprintf(c.configPassword, sizeof c.configPassword, "%s", g_dlg.password);

    for (const OptionField& f : kOptionFields)
        if (uiWriteSetting("Options", f.key, f.text[0] ? f.text : nullptr) < 0)
            rc = -1;
    // The configuration is saved even when an [Options] write has failed.
    if (uiSaveConfig() < 0)
        rc = -1;
    logPrintf("#uiConfigDialog: saved %d hosts, MaxSessions %d\n", c.hostCount, c.maxSessions);
    // 1 when everything was written, -1 when any write or the save failed; uiConfigDialog returns
    // 0 for a cancelled dialog.
    return rc < 0 ? -1 : 1;
}

// A password dialog's check: notify of OK.
int32_t passwordNotify(PDlgForm* form, int32_t id)
{
    if (id != PID_OK)
        return 0;
    // The context is the stored password that uiConfigPasswordDialog passed in.
    const char* want = static_cast<const char*>(form->context);
    PDlgControl* field = control(form, UI_PWD_FIELD);
    if (std::strcmp(field->text, want) == 0)
        return PID_OK;
    platMessageBox(g_dlg.owner, strGet(12017), strGet(12016), PMB_OK | PMB_ICONERROR);
    // A wrong password clears the field and keeps the dialog open for another try.
    field->text[0] = 0;
    return 0;
}

// The context of the Modify Password dialog: the password being changed and the three edit
// buffers, checked by modifyNotify.
struct ModifyPassword {
    const char* current;
    char oldText[UI_PASSWORD_MAX + 1];
    char newText[UI_PASSWORD_MAX + 1];
    char confirm[UI_PASSWORD_MAX + 1];
    PWnd owner;
};

int32_t modifyNotify(PDlgForm* form, int32_t id)
{
    if (id != PID_OK)
        return 0;
    auto* m = static_cast<ModifyPassword*>(form->context);
    // The old password is checked before the new one is compared with its confirmation.
    if (std::strcmp(m->oldText, m->current) != 0) {
        platMessageBox(m->owner, strGet(12018), strGet(12016), PMB_OK | PMB_ICONERROR);
        return 0;
    }
    if (std::strcmp(m->newText, m->confirm) != 0) {
        platMessageBox(m->owner, strGet(12019), strGet(12016), PMB_OK | PMB_ICONERROR);
        return 0;
    }
    return PID_OK;
}

// Whether addr (network order) is one of this workstation's: a socket can
// be bound to it.
bool localAddress(uint32_t addr)
{
    // Whether the address is local is found by trying to bind a throw-away socket to it.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return true;    // cannot tell; the listener will say at start-up
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    // Port 0 lets the system pick any port, so only the address decides.
    sa.sin_port = 0;
    // Only EADDRNOTAVAIL counts as "not local"; any other bind error still accepts the address.
    bool ok = bind(s, (const sockaddr*)&sa, sizeof sa) == 0 || errno != EADDRNOTAVAIL;
    // The socket only served the test and is closed at once.
    close(s);
    return ok;
}

// The comma-separated entries of a list, blanks around each dropped; fn
// sees each non-empty one and stops the walk by returning false.
template <typename Fn>
bool eachEntry(const char* text, Fn fn)
{
    const char* p = text;
    while (*p) {
        // An entry ends at the next comma or at the end of the text.
        const char* end = std::strchr(p, ',');
        if (!end)
            end = p + std::strlen(p);
        char entry[MSR_TRUST_TEXT_MAX];
        int len = (int)(end - p);
        // An entry longer than the buffer is cut to fit.
        if (len >= (int)sizeof entry)
            len = (int)sizeof entry - 1;
        std::memcpy(entry, p, (size_t)len);
        entry[len] = 0;
        char trimmed[MSR_TRUST_TEXT_MAX];
        trimInto(entry, trimmed, sizeof trimmed);
        // Empty entries are skipped: "a,,b" gives a and b.
        if (trimmed[0] && !fn(trimmed))
            return false;
        // Steps over the comma; at the terminator the loop ends.
        p = *end ? end + 1 : end;
    }
    return true;
}

} // namespace

int64_t uiFieldNumber(const char* text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    int64_t n = 0;
    int digits = 0;
    // Only unsigned decimal digits are read; a sign or any other character ends them.
    for (; *text >= '0' && *text <= '9'; ++text, ++digits) {
        n = n * 10 + (*text - '0');
        // Checked after each digit, so n * 10 stays far inside int64 range and anything above
        // INT32_MAX gives -1.
        if (n > INT32_MAX)
            return -1;
    }
    while (*text == ' ' || *text == '\t')
        ++text;
    // Blanks may surround the number, but nothing else may. For example, " 42 " gives 42, while "4
    // 2", "-3" and "" give -1.
    return digits == 0 || *text ? -1 : n;
}

int uiCheckListenAddress(const char* text, char* msg, int size)
{
    // An empty address or COM_LISTEN_NONE, in any case, needs no check.
    if (!text[0] || strcasecmp(text, COM_LISTEN_NONE) == 0)
        return 0;
    uint8_t a[4];
    if (!comHostAddr(text, a)) {
        snprintf(msg, (size_t)size, "Listen address: '%s' is no IPv4 address, and no host of that name is known.", text);
        return -1;
    }
    uint32_t addr;
    // The bytes are copied as they are, so addr is in network order, as localAddress expects.
    std::memcpy(&addr, a, 4);
    if (!localAddress(addr)) {
        char quad[16];
        comAddrText(addr, quad);
        snprintf(msg, (size_t)size, "Listen address: '%s' (%s) is not an address of this workstation.", text, quad);
        return -1;
    }
    return 0;
}

int uiCheckCallbackFrom(const char* text, char* msg, int size)
{
    int count = 0;
    int rc = 0;
    // Each entry must parse as exactly one IPv4 address or network; eachEntry's result is not
    // needed, since rc holds the outcome.
    eachEntry(text, [&](const char* entry) {
        ComNet net{};
        int bad = 0;
        if (comParseNets(entry, &net, 1, &bad) != 1 || bad) {
            snprintf(msg, (size_t)size,
                     "Call-backs from: '%s' is not an IPv4 address or network (write them as 10.1.2.3 or "
                     "192.168.0.0/16, separated by commas).",
                     entry);
            rc = -1;
            return false;
        }
        // An address with bits beyond its mask is most likely a mistyped network.
        const char* slash = std::strchr(entry, '/');
        in_addr typed{};
        if (slash) {
            char addr[INET_ADDRSTRLEN] = "";
            snprintf(addr, sizeof addr, "%.*s", (int)(slash - entry), entry);
            if (inet_pton(AF_INET, addr, &typed) == 1 && typed.s_addr != net.addr) {
                char quad[16];
                comAddrText(net.addr, quad);
                snprintf(msg, (size_t)size, "Call-backs from: '%s' has bits outside its network; did you mean %s%s?",
                         entry, quad, slash);
                rc = -1;
                return false;
            }
        }
        // Counted after an entry is accepted, so the (COM_NETS_MAX + 1)th entry fails.
        if (++count > COM_NETS_MAX) {
            snprintf(msg, (size_t)size, "Call-backs from: at most %d addresses and networks can be listed.", COM_NETS_MAX);
            rc = -1;
            return false;
        }
        return true;
    });
    return rc;
}

int uiCheckHostPrograms(const char* text, char* msg, int size)
{
    int rc = 0;
    eachEntry(text, [&](const char* entry) {
        // Entries are trimmed by eachEntry, so a blank here lies inside the entry, as between a
        // program and its arguments.
        if (std::strpbrk(entry, " \t")) {
            snprintf(msg, (size_t)size,
                     "Host programs: '%s' holds a blank. Each entry names one program (a name or a full path), "
                     "without arguments.",
                     entry);
            rc = -1;
        } else if (std::strchr(entry, '/') && entry[0] != '/') {
            snprintf(msg, (size_t)size, "Host programs: '%s' is neither a program name nor a full path.", entry);
            rc = -1;
        } else if (std::strlen(entry) > PROFILE_PATH_MAX) {
            // Only the first 40 characters of a long entry are quoted in the message.
            snprintf(msg, (size_t)size, "Host programs: '%.40s...' is longer than %d characters.", entry, PROFILE_PATH_MAX);
            rc = -1;
        }
        return rc == 0;
    });
    return rc;
}

int uiCheckTransferFolder(const char* text, char* msg, int size)
{
    // An empty folder is accepted without checks.
    if (!text[0])
        return 0;
    if (text[0] != '/') {
        snprintf(msg, (size_t)size, "Transfer folder: '%s' is not an absolute path (it must begin with /).", text);
        return -1;
    }
    // The folder name and a "/" must fit where the transfers build names.
    if (std::strlen(text) + 2 > PLAT_PATHBUF) {
        snprintf(msg, (size_t)size, "Transfer folder: the path is longer than %d characters.", (int)PLAT_PATHBUF - 2);
        return -1;
    }
    struct stat st {};
    // A path that does not exist yet is accepted; only an existing non-folder is refused.
    if (stat(text, &st) == 0 && !S_ISDIR(st.st_mode)) {
        snprintf(msg, (size_t)size, "Transfer folder: '%s' exists and is not a folder.", text);
        return -1;
    }
    return 0;
}

void uiSetPrinterFontDialog(UiPrinterFontDialog dialog) { g_fontDialog = dialog; }

bool uiConfigPasswordDialog(PWnd owner)
{
    const char* want = uiConfig().configPassword;
    // With no stored password, the configuration opens without asking.
    if (!want[0])
        return true;
    // passwordNotify raises its error box over g_dlg.owner; uiConfigDialog resets g_dlg afterwards
    // anyway.
    g_dlg.owner = owner;
    char typed[UI_PASSWORD_MAX + 1] = "";
    PDlgControl controls[] = {
        {UI_PWD_FIELD, PCtlKind::Password, "Password", typed, (int32_t)sizeof typed, nullptr, 0, 0, PDC_FOCUS},
        {PID_OK, PCtlKind::Button, "OK", nullptr, 0, nullptr, 0, 0, PDC_NOTIFY},
        {PID_CANCEL, PCtlKind::Button, "Cancel", nullptr, 0, nullptr, 0, 0},
    };
    PDlgForm form{UI_DLG_CONFIGPWD, "Configuration Password", controls, (int32_t)(sizeof controls / sizeof controls[0]),
                  passwordNotify, const_cast<char*>(want)};
    int32_t result = platDialog(owner, &form);
    // Compared again after the dialog closes, since Cancel returns without passwordNotify's check.
    bool ok = result == PID_OK && std::strcmp(typed, want) == 0;
    // The typed password is wiped before returning.
    std::memset(typed, 0, sizeof typed);
    return ok;
}

// Returns 1 when the new password was stored into password, which must hold UI_PASSWORD_MAX + 1
// bytes; otherwise 0, and password is left unchanged.
int uiModifyPasswordDialog(PWnd owner, char* password)
{
    ModifyPassword m{password, "", "", "", owner};
    PDlgControl controls[] = {
        {UI_PWD_OLD, PCtlKind::Password, "Old Password:", m.oldText, (int32_t)sizeof m.oldText, nullptr, 0, 0, PDC_FOCUS},
        {UI_PWD_NEW, PCtlKind::Password, "New Password:", m.newText, (int32_t)sizeof m.newText, nullptr, 0, 0},
        {UI_PWD_CONFIRM, PCtlKind::Password, "Confirm New Password:", m.confirm, (int32_t)sizeof m.confirm, nullptr, 0, 0},
        {PID_OK, PCtlKind::Button, "OK", nullptr, 0, nullptr, 0, 0, PDC_NOTIFY},
        {PID_CANCEL, PCtlKind::Button, "Cancel", nullptr, 0, nullptr, 0, 0},
    };
    PDlgForm form{UI_DLG_MODIFYPWD, "Modify Password", controls, (int32_t)(sizeof controls / sizeof controls[0]),
                  modifyNotify, &m};
    int32_t result = platDialog(owner, &form);
    int changed = 0;
    // The checks are repeated after closing, so only an accepted OK changes the password.
    if (result == PID_OK && std::strcmp(m.oldText, password) == 0 && std::strcmp(m.newText, m.confirm) == 0) {
        snprintf(password, UI_PASSWORD_MAX + 1, "%s", m.newText);
        changed = 1;
    }
    // Wipes the old, new and confirmation texts.
    std::memset(&m, 0, sizeof m);
    return changed;
}

int uiConfigDialog(PWnd owner)
{
    // Asked before the dialog shows: a wrong or cancelled password leaves
    // everything as it was.
    if (!uiConfigPasswordDialog(owner)) {
        logPrintf("#uiConfigDialog: configuration password not given\n");
        return 0;
    }
    // The state is reset for each opening, so edits from a cancelled session do not carry over.
    g_dlg = ConfigDialog{};
    g_dlg.owner = owner;
    uiReloadFingerprints();
    fillDialog();
    const UiConfig& c = uiConfig();
    const UiOptions& o = uiOptions();
    int mode = printModeOf(c.printMode);
    bool audible = c.beep == UiBeep::Audible || c.beep == UiBeep::Both;
    bool visual = c.beep == UiBeep::Visual || c.beep == UiBeep::Both;
    // The host list starts with no selection (-1), the protocol radio at the default protocol, and
    // the call-back box greyed until a host is selected.
    PDlgControl controls[] = {
        {UI_CFG_HOSTNAME, PCtlKind::Edit, "Host Name", g_dlg.hostName, (int32_t)sizeof g_dlg.hostName, nullptr, 0, 0, PDC_FOCUS},
        {UI_CFG_HOSTS, PCtlKind::List, "Hosts", nullptr, 0, g_dlg.names.data(), g_dlg.count, -1, PDC_NOTIFY},
        {UI_CFG_PROTOCOL, PCtlKind::Radio, "Protocol", nullptr, 0, kProtocolNames.data(), (int32_t)kProtocolNames.size(),
         protocolIndex(o.protocol), PDC_NOTIFY},
        {UI_CFG_ZENDRA, PCtlKind::Check, "Zendra host", nullptr, 0, nullptr, 0, 0, PDC_NOTIFY},
        {UI_CFG_ADD, PCtlKind::Button, "Add", nullptr, 0, nullptr, 0, 0, PDC_NOTIFY},
        {UI_CFG_DELETE, PCtlKind::Button, "Delete", nullptr, 0, nullptr, 0, 0, PDC_NOTIFY},
        {UI_CFG_PORT, PCtlKind::Edit, "Port", g_dlg.port, (int32_t)sizeof g_dlg.port, nullptr, 0, 0},
        {UI_CFG_CALLBACKSSH, PCtlKind::Check, "Call-backs through SSH", nullptr, 0, nullptr, 0, 0,
         PDC_NOTIFY | PDC_DISABLED},
        {UI_CFG_USERID, PCtlKind::Edit, "Default User ID", g_dlg.userId, (int32_t)sizeof g_dlg.userId, nullptr, 0, 0},
        {UI_CFG_AUDIBLE, PCtlKind::Check, "Audible Bell", nullptr, 0, nullptr, 0, audible ? 1 : 0},
        {UI_CFG_VISUAL, PCtlKind::Check, "Visual Bell", nullptr, 0, nullptr, 0, visual ? 1 : 0},
        {UI_CFG_COMPRESSION, PCtlKind::Check, "Data Compression", nullptr, 0, nullptr, 0, c.compression ? 1 : 0},
        {UI_CFG_SAMPLING, PCtlKind::Check, "MCS Sampling", nullptr, 0, nullptr, 0, mcsSampleIsOn() ? 1 : 0},
        {UI_CFG_TYPEAHEAD, PCtlKind::Check, "Type Ahead", nullptr, 0, nullptr, 0, o.typeAhead ? 1 : 0},
        {UI_CFG_WINCONTROLS, PCtlKind::Check, "Forms Dialogs", nullptr, 0, nullptr, 0, o.winControls ? 1 : 0},
        {UI_CFG_ENTERXMIT, PCtlKind::Check, "&Enter Transmits Forms", nullptr, 0, nullptr, 0, o.enterTransmits ? 1 : 0},
        {UI_CFG_CHARDELAY, PCtlKind::Edit, "Keystroke Delay Time", g_dlg.delay, (int32_t)sizeof g_dlg.delay, nullptr, 0, 0},
        {UI_CFG_MAXSESSIONS, PCtlKind::Edit, "Maximum Sessions", g_dlg.maxSessions, (int32_t)sizeof g_dlg.maxSessions,
         nullptr, 0, 0},
        {UI_CFG_PRINTMODE, PCtlKind::Combo, "Print Mode", nullptr, 0, g_dlg.modeTexts.data(), UI_PRINT_MODES, mode,
         PDC_NOTIFY},
        {UI_CFG_PRINTMAP, PCtlKind::Check, "Native Language Character Mapping", nullptr, 0, nullptr, 0,
         c.aux1PrinterMap ? 1 : 0},
        {UI_CFG_FORMFEED, PCtlKind::Check, "Automatically Generate Form Feeds", nullptr, 0, nullptr, 0, c.generateFF ? 1 : 0},
        {UI_CFG_PRINTTIMEOUT, PCtlKind::Edit, "Timeout (seconds)", g_dlg.timeout, (int32_t)sizeof g_dlg.timeout, nullptr, 0, 0},
        {UI_CFG_FONTS, PCtlKind::Button, "Fonts...", nullptr, 0, nullptr, 0, 0, PDC_NOTIFY},
        {UI_CFG_LISTENADDRESS, PCtlKind::Edit, "Listen Address", g_dlg.listen, (int32_t)sizeof g_dlg.listen, nullptr, 0, 0},
        {UI_CFG_CALLBACKFROM, PCtlKind::Edit, "Call-backs From", g_dlg.callbackFrom, (int32_t)sizeof g_dlg.callbackFrom,
         nullptr, 0, 0},
        {UI_CFG_HOSTPROGRAMS, PCtlKind::Edit, "Host Programs", g_dlg.hostPrograms, (int32_t)sizeof g_dlg.hostPrograms,
         nullptr, 0, 0},
        {UI_CFG_TRANSFERFOLDER, PCtlKind::Edit, "Transfer Folder", g_dlg.transferFolder,
         (int32_t)sizeof g_dlg.transferFolder, nullptr, 0, 0},
        {PID_OK, PCtlKind::Button, "OK", nullptr, 0, nullptr, 0, 0, PDC_NOTIFY},
        {PID_CANCEL, PCtlKind::Button, "Cancel", nullptr, 0, nullptr, 0, 0},
        {UI_CFG_PASSWORD, PCtlKind::Button, "Password", nullptr, 0, nullptr, 0, 0, PDC_NOTIFY},
        {UI_CFG_HELP, PCtlKind::Button, "Help", nullptr, 0, nullptr, 0, 0, PDC_NOTIFY},
    };
    PDlgForm form{UI_DLG_CONFIG, "Configuration", controls, (int32_t)(sizeof controls / sizeof controls[0]), configNotify,
                  nullptr};
    // Applied before the dialog shows, so the greying matches the stored print mode from the
    // start.
    applyPrintMode(&form);
    int32_t result = platDialog(owner, &form);
    // Nothing is applied unless the dialog ends with OK.
    int rc = result == PID_OK ? applyDialog(form) : 0;
    // The edited password is wiped here on OK and Cancel alike; on OK applyDialog has already
    // copied it.
    std::memset(g_dlg.password, 0, sizeof g_dlg.password);
    return rc;
}

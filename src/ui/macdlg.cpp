// The Macro Manager dialog.
#include "ui/macdlg.h"

#include "auto/macro.h"
#include "common/log.h"
#include "ui/config.h"
#include "ui/status.h"
#include "ui/uiframe.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kLineChars = UI_MAC_NAME_WIDTH + MAC_TEXT_CHARS + 1;
constexpr int kNameChars = 16;

// The open dialog: its own copy of the thirty texts (nothing reaches the
// table before OK), the list lines made from them and the field buffers.
struct MacroDialog {
    std::array<std::array<char, MAC_TEXT_CHARS + 1>, MAC_SLOTS> texts;
    std::array<std::array<char, kLineChars>, MAC_SLOTS> lines;
    std::array<const char*, MAC_SLOTS> items;
    char name[kNameChars];
    char field[UI_MAC_FIELD_MAX + 1];
    int selected;
};
MacroDialog g_mac;

PDlgControl* control(PDlgForm* form, int32_t id)
{
    for (int i = 0; i < form->count; ++i)
        if (form->controls[i].id == id)
            return &form->controls[i];
    return nullptr;
}

void makeLine(int slot)
{
    char name[kNameChars];
    macroSlotName(slot, name, sizeof name);
    std::array<char, kLineChars> line;
    snprintf(line.data(), line.size(), "%-*s%s", UI_MAC_NAME_WIDTH, name, g_mac.texts[(size_t)slot].data());
    g_mac.lines[(size_t)slot] = line;
    g_mac.items[(size_t)slot] = g_mac.lines[(size_t)slot].data();
}

// Shows the selected line's name and stored text; the list can be used again.
void showSelected(PDlgForm* form)
{
    macroSlotName(g_mac.selected, g_mac.name, sizeof g_mac.name);
    snprintf(g_mac.field, sizeof g_mac.field, "%s", g_mac.texts[(size_t)g_mac.selected].data());
    PDlgControl* list = control(form, UI_MAC_LIST);
    list->value = g_mac.selected;
    list->flags &= ~PDC_DISABLED;
}

// The field becomes the selected line's text, cut to what a macro holds.
void applyField(PDlgForm* form)
{
    auto& text = g_mac.texts[(size_t)g_mac.selected];
    snprintf(text.data(), text.size(), "%.*s", MAC_TEXT_CHARS, g_mac.field);
    makeLine(g_mac.selected);
    showSelected(form);
}

int32_t macroNotify(PDlgForm* form, int32_t id)
{
    switch (id) {
    case UI_MAC_LIST: {
        int32_t row = control(form, UI_MAC_LIST)->value;
        if (row >= 0 && row < MAC_SLOTS)
            g_mac.selected = row;
        showSelected(form);
        return 0;
    }
    case UI_MAC_TEXT:
        // An edit in progress: the line cannot change until it is applied
        // or reset.
        control(form, UI_MAC_LIST)->flags |= PDC_DISABLED;
        return 0;
    case UI_MAC_APPLY:
        applyField(form);
        return 0;
    case UI_MAC_RESET:
        showSelected(form);
        return 0;
    case UI_MAC_HELP:
        uiOpenHelpTopic(UI_HELP_MACROS);
        return 0;
    case PID_OK:
        applyField(form);
        return PID_OK;
    default:
        return 0;
    }
}

} // namespace

int uiMacroDialog(PWnd owner)
{
    g_mac = MacroDialog{};
    for (int slot = 0; slot < MAC_SLOTS; ++slot) {
        const char* text = macroText(slot);
        snprintf(g_mac.texts[(size_t)slot].data(), g_mac.texts[(size_t)slot].size(), "%s", text ? text : "");
        makeLine(slot);
    }
    PDlgControl controls[] = {
        {UI_MAC_LIST, PCtlKind::List, "Keystroke Mappings", nullptr, 0, g_mac.items.data(), MAC_SLOTS, 0, PDC_NOTIFY},
        {UI_MAC_KEY, PCtlKind::Edit, "Activation Key", g_mac.name, (int32_t)sizeof g_mac.name, nullptr, 0, 0,
         PDC_DISABLED},
        {UI_MAC_TEXT, PCtlKind::Edit, "Macro", g_mac.field, (int32_t)sizeof g_mac.field, nullptr, 0, 0,
         PDC_NOTIFY | PDC_FOCUS},
        {UI_MAC_APPLY, PCtlKind::Button, "Apply", nullptr, 0, nullptr, 0, 0, PDC_NOTIFY},
        {UI_MAC_RESET, PCtlKind::Button, "Reset", nullptr, 0, nullptr, 0, 0, PDC_NOTIFY},
        {PID_OK, PCtlKind::Button, "OK", nullptr, 0, nullptr, 0, 0, PDC_NOTIFY},
        {PID_CANCEL, PCtlKind::Button, "Cancel", nullptr, 0, nullptr, 0, 0},
        {UI_MAC_HELP, PCtlKind::Button, "Help", nullptr, 0, nullptr, 0, 0, PDC_NOTIFY},
    };
    PDlgForm form{UI_DLG_MACROS, "Macro Manager", controls, (int32_t)(sizeof controls / sizeof controls[0]),
                  macroNotify, nullptr};
    g_mac.selected = 0;
    showSelected(&form);
    int32_t result = platDialog(owner, &form);
    if (result != PID_OK) {
        // Whatever happened meanwhile, the table is what the file holds.
        macLoad();
        uiMenuRefresh();
        return 0;
    }
    for (int slot = 0; slot < MAC_SLOTS; ++slot)
        macSetText(slot, g_mac.texts[(size_t)slot].data());
    int rc = macSave() == 0 ? 1 : -1;
    if (rc < 0)
        logPrintf("#uiMacroDialog: section Macros not saved\n");
    // A button just defined is seen: the tool bar shows the macro buttons.
    bool button = false;
    for (int i = 0; i < MAC_BUTTONS; ++i)
        button |= macroText(MAC_SLOT_BUTTON1 + i) != nullptr;
    if (button && uiOptions().toolbar != UiToolbar::Full)
        uiToolbarShow(UiToolbar::Full);
    // The tool bar's macro buttons and tips follow the new texts.
    uiMenuRefresh();
    return rc;
}

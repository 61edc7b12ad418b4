// Looking at and typing into a session for scripted and served runs.
#include "auto/drive.h"

#include "core/cuscr.h"
#include "mcs/mcsfields.h"
#include "mcs/mcskbd.h"
#include "mcs/msr.h"
#include "net/korvex.h"
#include "plat/plat.h"
#include "session/child.h"
#include "term/chsess.h"

#include <cstdio>
#include <sys/socket.h>

namespace {

McsFormsState* formOf(int slot)
{
    // A forms state counts only for a session not in character mode that still has a screen.
    ChSession* cs = sessAt(slot);
    if (!cs || !cs->term || (cs->flags & CHF_CHARMODE) || !cuScreenAt(slot))
        return nullptr;
    return cs->term;
}

// One key through the session's key path, now; the editor's message for
// it ("" when it took the key).
std::string sendKey(int slot, McsFormsState& fs, int32_t key)
{
    CuScreen* s = cuScreenAt(slot);
    sessSelect(slot);
    // Cleared first so an old message is not taken as this key's answer.
    fs.msgLine[0] = 0;
    if (cuKeyPut(key) != 0)
        return "Keyboard queue full";
    // Sent rather than posted, so the key is handled before the message line is read.
    platSend(s->wnd, PM_PROCESS_KEYS, 0, 0);
    // The key may have closed the session; then there is no screen and no message.
    return cuScreenAt(slot) ? std::string(fs.msgLine) : std::string();
}

} // namespace

int driveFirstSlot()
{
    for (int i = 0; i < CU_MAX_SCREENS; ++i)
        if (cuScreenAt(i))
            return i;
    return -1;
}

bool driveOpen(int slot)
{
    ChSession* cs = sessAt(slot);
    // A window whose login failed has no channel: no session.
    return cuScreenAt(slot) && cs && cs->hostIO && !cs->hostEnded;
}

bool driveConnected(int slot)
{
    CuScreen* s = cuScreenAt(slot);
    ChSession* cs = sessAt(slot);
    if (!s || !cs || cs->hostEnded || !s->writable || !cs->hostIO)
        return false;
    // A telnet login counts as writable before its connect has finished.
    const int fd = cs->hostIO->sock;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    // getpeername fails on a socket whose connect has not finished, so such a login is not yet
    // connected.
    return fd >= 0 && getpeername(fd, (sockaddr*)&peer, &len) == 0;
}

std::string driveRow(int slot, int row)
{
    CuScreen* s = cuScreenAt(slot);
    if (!s || !s->chars || row < 0 || row >= s->Rows)
        return {};
    std::string line((size_t)s->Cols, ' ');
    for (int c = 0; c < s->Cols; ++c) {
        // Rows are bufCols apart in the buffer; codes below 32 or above 255 stay blank.
        uint16_t code = s->chars[row * s->bufCols + c];
        if (code >= 32 && code < 256)
            line[(size_t)c] = (char)code;
    }
    return line;
}

std::string driveScreenText(int slot, bool keepBlanks)
{
    CuScreen* s = cuScreenAt(slot);
    if (!s || !s->chars)
        return {};
    std::string out;
    for (int r = 0; r < s->Rows; ++r) {
        std::string line = driveRow(slot, r);
        if (!keepBlanks)
            line.erase(line.find_last_not_of(' ') + 1);
        out += line;
        out += '\n';
    }
    return out;
}

const char* driveMode(int slot) { return formOf(slot) ? "forms" : "unix"; }

std::string driveMessage(int slot)
{
    McsFormsState* fs = formOf(slot);
    return fs ? std::string(fs->msgLine) : std::string();
}

bool driveReady(int slot)
{
    CuScreen* s = cuScreenAt(slot);
    ChSession* cs = sessAt(slot);
    if (!s || !s->writable)
        return false;
    // Without a forms state a writable screen is enough; a form also needs CHF_WAITINPUT.
    if (!cs || (cs->flags & CHF_CHARMODE) || !cs->term)
        return true;
    return (cs->flags & CHF_WAITINPUT) != 0;
}

bool driveFeed(int slot, const std::vector<int32_t>& keys, size_t* next)
{
    CuScreen* s = cuScreenAt(slot);
    if (!s)
        return false;
    // The key ring holds 39 keys: feed it as the session sends them.
    sessSelect(slot);
    // Stops at the first key the ring refuses, leaving *next on it: 50 keys with room for 39 leave
    // *next at 39 and return false.
    while (*next < keys.size() && cuKeyPut(keys[*next]) == 0)
        ++*next;
    platPost(s->wnd, PM_PROCESS_KEYS, 0, 0);
    return *next >= keys.size();
}

std::string driveFieldsJson(int slot)
{
    McsFormsState* fs = formOf(slot);
    if (!fs)
        return "[]";
    sessSelect(slot);
    return mcsFieldsJson(*fs);
}

int driveFill(int slot, int index, const std::string& bytes, int32_t (*keyOf)(int32_t), std::string* message)
{
    McsFormsState* fs = formOf(slot);
    ChSession* cs = sessAt(slot);
    // formOf returned a form, so cs is not null here.
    if (!fs || !(cs->flags & CHF_WAITINPUT)) {
        *message = "The form does not wait for input";
        return -1;
    }
    sessSelect(slot);
    const McsFieldView* field = nullptr;
    std::vector<McsFieldView> fields = mcsFieldsList(*fs);
    // Searched by index, the last match wins; the pointer stays valid while the fields vector
    // lives.
    for (const McsFieldView& f : fields)
        if (f.index == index)
            field = &f;
    if (!field) {
        *message = "No such field";
        return -1;
    }
    if (field->isProtected) {
        *message = "Protected field";
        return -1;
    }
    // The editor stops at the field's end and drops the rest without a
    // word: a value that cannot fit is refused whole instead of cut.
    if ((int)bytes.size() > field->length) {
        char text[64];
        std::snprintf(text, sizeof text, "Longer than the field (%d)", field->length);
        *message = text;
        return -1;
    }
    CuScreen* s = cuScreenAt(slot);
    // Field positions are one more than the mouse cell's, so one is taken off before the click.
    s->mouseRow = field->row - 1;
    s->mouseCol = field->column - 1;
    std::vector<int32_t> keys = {MCSK_CLICK, MCSK_ERASEFLD1};
    for (unsigned char c : bytes)
        keys.push_back(keyOf(c));
    for (int32_t key : keys) {
        // Each key can end the form or the session, so both are checked again before every key.
        if (!driveOpen(slot) || !(cs->flags & CHF_WAITINPUT) || formOf(slot) != fs) {
            *message = "The form ended its input";
            return -1;
        }
        std::string said = sendKey(slot, *fs, key);
        // Any editor message stops the fill at once, leaving the keys already typed in the field.
        if (!said.empty()) {
            *message = said;
            return -1;
        }
    }
    return 0;
}

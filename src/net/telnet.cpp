/*
 * Strips telnet commands from a received block in place, answers option requests through the
 * caller's reply callback, builds the NAWS subnegotiation and doubles 0xFF in outgoing data.
 * telnetFilter scans for IAC, looks up each command's needed and removed lengths in the table,
 * acts on it, then moves the rest of the block over it.
 */
#include "net/telnet.h"

#include <array>
#include <cstring>

namespace {

enum class TnAction { None, Subneg, Do, Dont, Will, Data };

struct TnCommand {
    uint8_t command;
    int needs;      // bytes from the IAC on that must have arrived
    int removed;    // bytes cut out of the block
    TnAction action;
};

// A command byte not listed needs 2 bytes and only its IAC is removed.
constexpr std::array<TnCommand, 7> tnCommands{{
    {TN_SE, 2, 2, TnAction::None},
    {TN_SB, 6, 6, TnAction::Subneg},
    {TN_WILL, 3, 3, TnAction::Will},
    {TN_WONT, 3, 3, TnAction::None},
    {TN_DONT, 3, 3, TnAction::Dont},
    {TN_DO, 3, 3, TnAction::Do},
    // IAC IAC is one data byte 0xFF: keep the second one as data.
    {TN_IAC, 2, 1, TnAction::Data},
}};
constexpr TnCommand tnOther{0, 2, 1, TnAction::None};

// Sent for every subnegotiation naming TTYPE, whatever it asks.
constexpr uint8_t tnTermTypeIs[] = {TN_IAC, TN_SB, TN_OPT_TTYPE, TN_IS, 'k', 'o', 'r', 'v', 'e', 'x', TN_IAC, TN_SE};

const TnCommand& tnLookup(uint8_t command)
{
    for (const auto& c : tnCommands)
        if (c.command == command) return c;
    return tnOther;
}

// A null reply drops the answer, so filtering works without a connection; the reply's return value
// is ignored.
void tnSend(TelnetReply reply, void* context, const uint8_t* bytes, int length)
{
    if (reply) reply(context, bytes, length);
}

} // namespace

int telnetNaws(int rows, int cols, uint8_t out[TN_NAWS_MAX])
{
    int n = 0;
    out[n++] = TN_IAC;
    out[n++] = TN_SB;
    out[n++] = TN_OPT_NAWS;
    // Width goes first, then height, each clamped to 0..65535 and split big-endian: cols 255 gives
    // 0x00 0xFF, and the 0xFF gets a second IAC.
    for (int v : {cols, rows}) {
        v = v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v;
        for (uint8_t b : {(uint8_t)(v >> 8), (uint8_t)v}) {
            out[n++] = b;
            if (b == TN_IAC) out[n++] = TN_IAC;
        }
    }
    out[n++] = TN_IAC;
    out[n++] = TN_SE;
    return n;
}

int telnetFilter(uint8_t* buffer, int count, TelnetReply reply, void* context, int* heldBack, int* naws)
{
    if (heldBack) *heldBack = 0;
    if (count <= 0) return count;
    int i = 0;
    while (i < count) {
        if (buffer[i] != TN_IAC) {
            ++i;
            continue;
        }
        // The count - i < 2 test comes first so buffer[i + 1] exists before it is read; SB with
        // four bytes left returns i, leaving the tail after the data.
        if (count - i < 2 || count - i < tnLookup(buffer[i + 1]).needs) {
            if (heldBack) *heldBack = count - i;
            return i;
        }
        const TnCommand& c = tnLookup(buffer[i + 1]);
        switch (c.action) {
        case TnAction::Subneg:
            if (buffer[i + 2] == TN_OPT_TTYPE) tnSend(reply, context, tnTermTypeIs, (int)sizeof tnTermTypeIs);
            break;
        case TnAction::Do: {
            uint8_t option = buffer[i + 2];
            // Every DO other than TTYPE, or NAWS with naws given, is answered WONT.
            bool will = option == TN_OPT_TTYPE || (option == TN_OPT_NAWS && naws);
            const uint8_t answer[3] = {TN_IAC, will ? TN_WILL : TN_WONT, option};
            tnSend(reply, context, answer, 3);
            if (option == TN_OPT_NAWS && naws) *naws = 1;
            break;
        }
        case TnAction::Will: {
            // A server offering authentication or encryption waits for the
            // answer before it goes on with the login, so refuse those.
            uint8_t option = buffer[i + 2];
            if (option == TN_OPT_AUTHENTICATION || option == TN_OPT_ENCRYPT) {
                const uint8_t answer[3] = {TN_IAC, TN_DONT, option};
                tnSend(reply, context, answer, 3);
            }
            break;
        }
        case TnAction::Dont:
            if (buffer[i + 2] == TN_OPT_NAWS && naws) *naws = 0;
            break;
        case TnAction::Data:
        case TnAction::None:
            break;
        }
        // After the cut, index i holds the next unread byte; for IAC IAC, i steps past the kept
        // 0xFF so it is not read as a new IAC.
        std::memmove(buffer + i, buffer + i + c.removed, (size_t)(count - i - c.removed));
        count -= c.removed;
        if (c.action == TnAction::Data) ++i;
    }
    return count;
}

int telnetEscape(const uint8_t* in, int length, uint8_t* out, int size, int* used)
{
    int i = 0, n = 0;
    while (i < length) {
        const int need = in[i] == TN_IAC ? 2 : 1;
        // Stops before a 0xFF whose doubling would not fit, so the pair is never split.
        if (n + need > size) break;
        out[n++] = in[i];
        if (need == 2) out[n++] = TN_IAC;
        ++i;
    }
    *used = i;
    return n;
}

#pragma once
// The telnet option filter of the host channel: it strips telnet commands
// from a received block and answers the server's option requests. The
// terminal offers TERMINAL-TYPE, with the type "korvex", and, where the
// caller keeps a window size, NAWS (RFC 1073); it refuses everything else
// it is asked to do.
#include <cstdint>

constexpr uint8_t TN_IAC = 0xFF;
constexpr uint8_t TN_DONT = 0xFE;
constexpr uint8_t TN_DO = 0xFD;
constexpr uint8_t TN_WONT = 0xFC;
constexpr uint8_t TN_WILL = 0xFB;
constexpr uint8_t TN_SB = 0xFA;
constexpr uint8_t TN_SE = 0xF0;
constexpr uint8_t TN_IS = 0;
constexpr uint8_t TN_OPT_TTYPE = 24;
constexpr uint8_t TN_OPT_NAWS = 31;
constexpr uint8_t TN_OPT_AUTHENTICATION = 37;
constexpr uint8_t TN_OPT_ENCRYPT = 38;

// Sends one reply to the server; returns what the socket layer returned.
using TelnetReply = int (*)(void* context, const uint8_t* bytes, int length);

// Most bytes an incomplete command at the end of a block can hold.
constexpr int TN_CARRY_MAX = 5;

// Filters buffer[0..count) in place and returns the count of data bytes
// left at its start. Commands are cut out. An incomplete command at the end
// of the block stays in the buffer right after the data, and *heldBack says
// how long it is, so the caller can put it in front of the next block (a
// server's command may be split across reads); with heldBack null it is
// dropped. A negative or zero count is returned unchanged.
// With naws given, DO NAWS is answered WILL NAWS and *naws set to 1 (the
// caller then sends the size), DONT NAWS sets it to 0; without it NAWS is
// refused like any other option.
int telnetFilter(uint8_t* buffer, int count, TelnetReply reply, void* context, int* heldBack = nullptr,
                 int* naws = nullptr);

// The NAWS subnegotiation for a grid: IAC SB NAWS width height IAC SE, each
// number two bytes big-endian, a 0xFF byte doubled. Returns its length.
constexpr int TN_NAWS_MAX = 14;
int telnetNaws(int rows, int cols, uint8_t out[TN_NAWS_MAX]);

// Data for the server: every 0xFF byte is doubled (IAC IAC), so the server
// reads it as data and not as a command. Escapes from in[0..length) into
// out (room for size bytes) as much as fits; *used gets the bytes of in
// taken. Returns the bytes put in out.
int telnetEscape(const uint8_t* in, int length, uint8_t* out, int size, int* used);

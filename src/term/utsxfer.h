#pragma once
// The operator-started file transfer through the UTS stream: the PC file is
// written from the host's diverted output (receiving) or read record by
// record into the transmissions (sending). Text goes compressed behind a
// "$*CMPHDR*$" header record, binary files in a printable 6-bit encoding
// behind a "$*BINHDR*$" record. The state is the forms state's file slot and
// its McsXferState; the control page that starts a transfer is drawn by the
// floor above (UtsOps::xferPage).
#include "mcs/mcsareas.h"

#include <cstdint>

constexpr int UTS_XFER_HEADER_LEN = 54;     // header records, blank padded
constexpr int UTS_XFER_LINE_MAX = 512;      // a text line sent as one record
constexpr int UTS_XFER_SNIFF = 1000;        // bytes looked at to tell text from binary
constexpr int UTS_XFER_RESERVE = 128;       // a block stops growing this far below the block size
constexpr int UTS_XFER_RUN_MIN = 4, UTS_XFER_RUN_MAX = 90;
constexpr uint8_t UTS_XFER_DEL = 0x7F, UTS_XFER_FS = 0x1C, UTS_XFER_GS = 0x1D;
constexpr char UTS_XFER_BINHDR[] = "$*BINHDR*$";
constexpr char UTS_XFER_CMPHDR[] = "$*CMPHDR*$";
constexpr char UTS_XFER_CPXHDR[] = "$*CPXHDR*$";
constexpr int UTS_XFER_TAG_LEN = 10;
constexpr int UTS_XFER_DECODE_MAX = 255 - 31;
constexpr int UTS_XFER_TAB_MAX = 9;
constexpr int UTS_XFER_PREPARED_MAX = UTS_XFER_LINE_MAX * (UTS_XFER_TAB_MAX + 1);

// ---- the encodings ----
// Line preparation: tabs to blanks (stops every tabWidth columns as the
// counter rule puts them), other control bytes to GS. The length written
// (at most capacity).
int utsXferPrepare(const uint8_t* line, int length, int tabWidth, uint8_t* out, int capacity);
// Compressed-text encoding of a prepared line: runs of 4 to 90 equal bytes
// as DEL, count + 31, byte; runs of bytes below 0x20 or above 0x7F as FS,
// hex pairs, GS. The length, or -1 when it does not fit capacity.
int utsXferEncode(const uint8_t* in, int length, uint8_t* out, int capacity);
// Decodes one received character of compressed text into out (room for
// UTS_XFER_DECODE_MAX bytes); the decoder's state is in x. The bytes
// produced. Any character sequence is taken: a run count outside the
// encoder's range still gives at most UTS_XFER_DECODE_MAX bytes, and a
// character that is no hex digit ends a hex run and counts as itself.
int utsXferDecode(McsXferState& x, uint8_t c, uint8_t* out);
// 6-bit encoding of up to 60 bytes, the last group padded with zero bytes:
// 4 characters per 3 bytes. The characters written (80 for 60 bytes).
int utsXferEncode6(const uint8_t* chunk, int length, uint8_t record[MCS_XFER_RECORD]);
// The reverse for up to 80 characters: the bytes written to out (3 per 4
// characters; a short group gives the bytes its characters complete).
int utsXferDecode6(const uint8_t* record, int length, uint8_t* out);

// ---- the transfer ----
// The PC path of one direction's page settings: the directory (up to its
// first blank, "\" read as "/"; with a drive letter, its folders are taken
// relative) and the name. 0, or
// -1 when there is no name.
int utsXferPcName(const McsXferState& x, const McsXferSide& side, char* out, int size);
// Opens fs.xfer.pcName for sending, notes its size, mode bits and data type.
// 0, or negative (reported to the user, the transfer stays off).
int mcsXferOpen(McsFormsState& fs);
// Opens fs.xfer.pcName for receiving (mode "R", active). 0, or negative
// (reported, the transfer stays off).
int utsXferStartReceive(McsFormsState& fs);
// A failing open or write: the error digit as transfer mode, the message on
// the message and status lines, the alarm.
void utsXferReportError(McsFormsState& fs, int err);
// Ends the session's file slot. A received file gets its name when clean;
// otherwise it is removed (or kept as NAME.partial) and the message line
// says which after why. XFER_KEPT, XFER_REMOVED or XFER_PARTIAL.
int utsXferEndFile(McsFormsState& fs, bool clean, const char* why);
// Ends a transfer to the host: file closed, flags cleared, the totals shown.
void utsXferEndSend(McsFormsState& fs);
// The host left the control page (ESC o while it is shown): files are then
// plain names of the transfer folder only.
int utsXferPageFromHost(McsFormsState& fs);

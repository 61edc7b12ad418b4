// ZENBUF building, reading, sizing and dumps.
#include "common/arc/packbuf.h"

#include "common/log.h"
#include "common/fncode.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUnit = "packbuf.cpp";

// Where walking a parameter head ends.
enum class Walk { Ok, Truncated, BadType, BadLength };

// One parameter as walkParam found it: the offset of its head from the start of the buffer, its
// type code (-1 when the head lies outside the buffer) and the byte count of its data.
struct Param {
  int offset;   // of the head
  int type;
  int dataSize;
};

// Parameters the header announces: none while len is negative.
int paramCount(const ZenBufHeader& h) { return h.len < 0 || h.Prm < 0 ? 0 : h.Prm; }

// Reads the head at offset and checks that the data lies inside buf.
Walk walkParam(std::span<const std::uint8_t> buf, int offset, Param* p) {
  // Kept as int so the bounds below compare signed values. The checks subtract from size rather
  // than add to offset, so a large offset or length cannot overflow.
  const int size = static_cast<int>(buf.size());
  p->offset = offset;
  p->type = -1;
  p->dataSize = 0;
  // Truncated when even the head does not fit.
  if (offset > size - ZENBUF_PRMHEAD) return Walk::Truncated;
  const int length = zenGet16(buf.data() + offset);
  // The type is stored before the switch so callers can name an unknown type in their messages.
  p->type = zenGet16(buf.data() + offset + 2);
  // Char, Short and Int have fixed sizes and ignore the head's length field; only String takes its
  // size from it.
  switch (p->type) {
    case static_cast<int>(ZenType::Char): p->dataSize = 1; break;
    case static_cast<int>(ZenType::Short): p->dataSize = 2; break;
    case static_cast<int>(ZenType::Int): p->dataSize = 4; break;
    case static_cast<int>(ZenType::String):
      if (length < 0) return Walk::BadLength;
      p->dataSize = length;
      break;
    default: return Walk::BadType;
  }
  // E.g. a String head that claims 40 bytes, with only 30 left after the head, is Truncated.
  if (p->dataSize > size - offset - ZENBUF_PRMHEAD) return Walk::Truncated;
  return Walk::Ok;
}

// Logs where a read failed, then dumps the whole buffer to the log.
void insistFailed(int line, std::span<const std::uint8_t> buf) {
  logPrintf("#ERROR: insist failed at %d of %s\n", line, kUnit);
  dumpbuf(buf);
}

// What a failed look-up reports: nothing, the missing parameter only (a
// find), or also the insist failure with its dump (a read).
enum class Report { Quiet, Find, Read };

// Parameter n (n <= 1 gives the first). Its head lies inside buf, and so does
// its data when its type is known.
bool findParam(std::span<const std::uint8_t> buf, int n, Report report, Param* p) {
  // A buffer shorter than the header gives an all-zero header, so count is 0 and any n fails.
  ZenBufHeader h;
  bufHeader(buf, &h);
  const int count = paramCount(h);
  const bool quiet = report == Report::Quiet;
  // An n below 1 is taken as 1.
  if (n < 1) n = 1;
  // Beyond the count, Find logs the wanted number and the count, Read adds the insist failure with
  // its dump, and Quiet logs nothing.
  if (n > count) {
    if (!quiet) logPrintf("%s:%d Want param %d of only %d\n", kUnit, __LINE__, n, count);
    if (report == Report::Read) insistFailed(__LINE__, buf);
    return false;
  }
  // Parameters carry no index, so the walk starts after the header and skips each earlier one by
  // its head and data size.
  int offset = ZENBUF_HDRSIZE;
  for (int i = 1;; ++i) {
    const Walk w = walkParam(buf, offset, p);
    // A BadType at n still counts as found, since its head is inside buf. Its data is not checked,
    // so callers must check the type before reading. An unknown type before n ends the walk, since
    // its size is unknown.
    if (i == n && (w == Walk::Ok || w == Walk::BadType)) return true;
    if (w != Walk::Ok) {
      // Find and Read both report a broken walk as an insist failure with a dump.
      if (!quiet) insistFailed(__LINE__, buf);
      return false;
    }
    offset += ZENBUF_PRMHEAD + p->dataSize;
  }
}

// Appends a parameter head and its data at 24 + len.
int append(std::span<std::uint8_t> buf, ZenType type, int headLength, const void* data, int dataSize) {
  // The new parameter goes after the len bytes already used, as read from the header, so bufInit
  // must have set the header first.
  if (buf.size() < static_cast<std::size_t>(ZENBUF_HDRSIZE)) return PACK_EROOM;
  const int len = zenGet16(buf.data() + ZENBUF_LEN);
  if (len < 0) return PACK_EBADBUF;
  // E.g. with len 10 and an Int, grown = 10 + ZENBUF_PRMHEAD + 4. It must stay within
  // ZENBUF_STRMAX, and the header plus grown must fit in buf; otherwise the result is PACK_EROOM
  // and nothing is written.
  const int grown = len + ZENBUF_PRMHEAD + dataSize;
  if (grown > ZENBUF_STRMAX) return PACK_EROOM;
  if (static_cast<std::size_t>(ZENBUF_HDRSIZE + grown) > buf.size()) return PACK_EROOM;
  std::uint8_t* at = buf.data() + ZENBUF_HDRSIZE + len;
  zenPut16(at, headLength);
  zenPut16(at + 2, static_cast<int>(type));
  // memmove lets data lie inside buf itself; data of size zero copies nothing.
  if (dataSize > 0) std::memmove(at + ZENBUF_PRMHEAD, data, static_cast<std::size_t>(dataSize));
  // len and Prm are updated only after the parameter is fully written.
  zenPut16(buf.data() + ZENBUF_LEN, grown);
  zenPut16(buf.data() + ZENBUF_PRM, zenGet16(buf.data() + ZENBUF_PRM) + 1);
  return PACK_OK;
}

// The bytes a raw dump shows: the whole buffer, capped at ZENBUF_RAWDUMP.
int rawLength(std::span<const std::uint8_t> buf) {
  return buf.size() < static_cast<std::size_t>(ZENBUF_RAWDUMP) ? static_cast<int>(buf.size()) : ZENBUF_RAWDUMP;
}

// --- sinks ---

void logSinkPrint(void*, const char* text) { logPrintf("%s", text); }
void logSinkDump(void*, const char* title, const std::uint8_t* bytes, int length) { logDump(title, bytes, length); }
// Whether the log asks for packet tracing, which decides whether the dump notes a negative len.
bool logSinkPacket(void*) { return (logFlags & LOG_PACKET) != 0; }

// 24 bytes give 48 hex digits plus a space after each group of 4 bytes except the last, 5 spaces,
// so TEXT_HEXWIDTH is 53.
constexpr int TEXT_HEXLINE = 24; // bytes per hex line, as in the log
constexpr int TEXT_HEXWIDTH = 53;

// Strips one leading '#' or '~' from each text so the text form carries no log markers.
void textSinkPrint(void* context, const char* text) {
  auto& out = *static_cast<std::string*>(context);
  if (*text == '#' || *text == '~') ++text;
  out += text;
}

void textSinkDump(void* context, const char* title, const std::uint8_t* bytes, int length) {
  auto& out = *static_cast<std::string*>(context);
  char line[160];
  if (title) {
    std::snprintf(line, sizeof line, "---- %s len=%d  ----\n", *title == '#' ? title + 1 : title, length);
    out += line;
  }
  if (!bytes) {
    out += "<NULL> memory address\n";
    return;
  }
  // Each line holds the offset as six hex digits, the hex padded to TEXT_HEXWIDTH, and the bytes
  // with anything outside 0x20..0x7E shown as '.'; a shorter last line holds the rest.
  for (int off = 0; off < length; off += TEXT_HEXLINE) {
    const int count = length - off < TEXT_HEXLINE ? length - off : TEXT_HEXLINE;
    char hex[TEXT_HEXWIDTH + 8];
    char chars[TEXT_HEXLINE + 1];
    int h = 0;
    for (int i = 0; i < count; ++i) {
      const std::uint8_t b = bytes[off + i];
      h += std::snprintf(hex + h, sizeof hex - static_cast<std::size_t>(h), "%02X", b);
      // The group space is written only when more bytes follow, so a line has no trailing space.
      if ((i + 1) % 4 == 0 && i + 1 < count) hex[h++] = ' ';
      chars[i] = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
    }
    hex[h] = '\0';
    chars[count] = '\0';
    std::snprintf(line, sizeof line, " %6.6X : %-*s '%s'\n", static_cast<unsigned>(off), TEXT_HEXWIDTH, hex, chars);
    out += line;
  }
  out += "\n";
}

// Text dumps always include the note on a negative len.
bool textSinkPacket(void*) { return true; }

} // namespace

// Fields are read at fixed offsets. A buffer shorter than ZENBUF_HDRSIZE gives a zeroed header and
// false.
bool bufHeader(std::span<const std::uint8_t> buf, ZenBufHeader* header) {
  if (buf.size() < static_cast<std::size_t>(ZENBUF_HDRSIZE)) {
    *header = ZenBufHeader{};
    return false;
  }
  const std::uint8_t* b = buf.data();
  header->Pri = zenGet32(b + ZENBUF_PRI);
  header->P = zenGet32(b + ZENBUF_P);
  header->Q = zenGet32(b + ZENBUF_Q);
  header->Seg = zenGet32(b + ZENBUF_SEG);
  header->func = zenGet16(b + ZENBUF_FUNC);
  header->Sub = zenGet16(b + ZENBUF_SUB);
  header->Prm = zenGet16(b + ZENBUF_PRM);
  header->len = zenGet16(b + ZENBUF_LEN);
  return true;
}

// Writes the whole header with no parameters (Prm and len both 0), which append needs before any
// parameter is added.
int bufInit(std::span<std::uint8_t> buf, std::int32_t P, std::int32_t Pri, std::int32_t Q, std::int32_t Seg,
            std::int16_t func, std::int16_t Sub) {
  if (buf.size() < static_cast<std::size_t>(ZENBUF_HDRSIZE)) return PACK_EROOM;
  std::uint8_t* b = buf.data();
  zenPut32(b + ZENBUF_PRI, Pri);
  zenPut32(b + ZENBUF_P, P);
  zenPut32(b + ZENBUF_Q, Q);
  zenPut32(b + ZENBUF_SEG, Seg);
  zenPut16(b + ZENBUF_FUNC, func);
  zenPut16(b + ZENBUF_SUB, Sub);
  zenPut16(b + ZENBUF_PRM, 0);
  zenPut16(b + ZENBUF_LEN, 0);
  return PACK_OK;
}

int bufAddString(std::span<std::uint8_t> buf, const void* bytes, int length) {
  // Null bytes are allowed only with length 0, which adds an empty String parameter.
  if (!bytes && length != 0) return PACK_ELENGTH;
  // A negative length means a NUL-terminated string, stored with its NUL; e.g. "ab" takes 3 bytes.
  if (length < 0) {
    const std::size_t n = std::strlen(static_cast<const char*>(bytes)) + 1;
    if (n > static_cast<std::size_t>(ZENBUF_STRMAX)) return PACK_ELENGTH;
    length = static_cast<int>(n);
  }
  // The wire length is signed 16-bit: a longer string could not be read back.
  if (length > ZENBUF_STRMAX) return PACK_ELENGTH;
  return append(buf, ZenType::String, length, bytes, length);
}

int bufAddInt(std::span<std::uint8_t> buf, std::int32_t value) {
  std::uint8_t data[4];
  zenPut32(data, value);
  // Fixed-size types store 0 in the head's length field; walkParam takes their size from the type.
  return append(buf, ZenType::Int, 0, data, 4);
}

int bufAddShort(std::span<std::uint8_t> buf, std::int16_t value) {
  std::uint8_t data[2];
  zenPut16(data, value);
  return append(buf, ZenType::Short, 0, data, 2);
}

int bufAddChar(std::span<std::uint8_t> buf, std::uint8_t value) { return append(buf, ZenType::Char, 0, &value, 1); }

const std::uint8_t* bufFindParam(std::span<const std::uint8_t> buf, int n) {
  Param p;
  // Returns the parameter's head, not its data; a parameter of unknown type at n is still
  // returned.
  return findParam(buf, n, Report::Find, &p) ? buf.data() + p.offset : nullptr;
}

const std::uint8_t* bufGetString(std::span<const std::uint8_t> buf, int n) {
  Param p;
  if (!findParam(buf, n, Report::Read, &p)) return nullptr;
  // Any type but String is an insist failure and gives null.
  if (p.type != static_cast<int>(ZenType::String)) {
    insistFailed(__LINE__, buf);
    return nullptr;
  }
  // The data is not NUL-terminated here; bufParamLen gives its length.
  return buf.data() + p.offset + ZENBUF_PRMHEAD;
}

// Copies at most dest's size, adds no terminator and returns the count; gives 0 on any failure, an
// empty dest included.
int bufCopyString(std::span<const std::uint8_t> buf, int n, std::span<std::uint8_t> dest) {
  Param p;
  if (!findParam(buf, n, Report::Read, &p)) return 0;
  if (p.type != static_cast<int>(ZenType::String) || dest.empty()) {
    insistFailed(__LINE__, buf);
    return 0;
  }
  const int count = dest.size() < static_cast<std::size_t>(p.dataSize) ? static_cast<int>(dest.size()) : p.dataSize;
  if (count > 0) std::memmove(dest.data(), buf.data() + p.offset + ZENBUF_PRMHEAD, static_cast<std::size_t>(count));
  return count;
}

// Returns the byte as 0 to 255, or 0xFF on a failed look-up or a wrong type.
int bufGetChar(std::span<const std::uint8_t> buf, int n) {
  Param p;
  if (!findParam(buf, n, Report::Read, &p)) return 0xFF;
  if (p.type != static_cast<int>(ZenType::Char)) {
    insistFailed(__LINE__, buf);
    return 0xFF;
  }
  return buf[static_cast<std::size_t>(p.offset + ZENBUF_PRMHEAD)];
}

std::int32_t bufGetInt(std::span<const std::uint8_t> buf, int n) {
  Param p;
  if (!findParam(buf, n, Report::Read, &p)) return -1;
  const std::uint8_t* data = buf.data() + p.offset + ZENBUF_PRMHEAD;
  // A Short is widened to 32 bits; any other type is an insist failure and gives -1.
  if (p.type == static_cast<int>(ZenType::Int)) return zenGet32(data);
  if (p.type == static_cast<int>(ZenType::Short)) return zenGet16(data);
  insistFailed(__LINE__, buf);
  return -1;
}

std::int16_t bufGetShort(std::span<const std::uint8_t> buf, int n) {
  Param p;
  if (!findParam(buf, n, Report::Read, &p)) return -1;
  const std::uint8_t* data = buf.data() + p.offset + ZENBUF_PRMHEAD;
  if (p.type == static_cast<int>(ZenType::Short)) return zenGet16(data);
  // An Int gives the 16 bits stored in its last two bytes.
  if (p.type == static_cast<int>(ZenType::Int)) return zenGet16(data + 2);
  insistFailed(__LINE__, buf);
  return -1;
}

int bufParamLen(std::span<const std::uint8_t> buf, int n) {
  Param p;
  // A quiet look-up. A missing parameter gives -1, and so does a type below 0 or above String,
  // which findParam passes through as BadType.
  if (!findParam(buf, n, Report::Quiet, &p) || p.type < 0 || p.type > static_cast<int>(ZenType::String)) return -1;
  return p.dataSize;
}

// The total bytes used, header included: ZENBUF_HDRSIZE plus each parameter's head and data. A
// short buffer, a negative len or any parameter that fails to walk gives only ZENBUF_HDRSIZE; a
// parameter that fails is logged with a raw dump.
int getBufSize(std::span<const std::uint8_t> buf) {
  ZenBufHeader h;
  if (!bufHeader(buf, &h)) return ZENBUF_HDRSIZE;
  const int count = paramCount(h);
  int offset = ZENBUF_HDRSIZE;
  for (int i = 1; i <= count; ++i) {
    Param p;
    const Walk w = walkParam(buf, offset, &p);
    if (w != Walk::Ok) {
      if (w == Walk::BadType)
        logPrintf("#ERROR: %2d Bad type %d (0x%X)\n", i, p.type, static_cast<unsigned>(p.type));
      else
        logPrintf("#ERROR: insist failed at %d of %s\n", __LINE__, kUnit);
      logDump("getBufSize ZENBUF", buf.data(), rawLength(buf));
      return ZENBUF_HDRSIZE;
    }
    offset += ZENBUF_PRMHEAD + p.dataSize;
  }
  return offset;
}

// --- dumps ---

ZenDumpSink zenLogSink() { return {logSinkPrint, logSinkDump, logSinkPacket, nullptr}; }

// The sink appends to out, which must outlive every use of the sink.
ZenDumpSink zenTextSink(std::string& out) { return {textSinkPrint, textSinkDump, textSinkPacket, &out}; }

// Formats into a buffer of LOG_MSGMAX bytes, so longer text is cut; an empty or failed format
// prints nothing.
void zenSinkPrintf(const ZenDumpSink& sink, const char* format, ...) {
  char text[LOG_MSGMAX];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n > 0) sink.print(sink.context, text);
}

void dumpbufTo(const ZenDumpSink& sink, std::span<const std::uint8_t> buf) {
  ZenBufHeader h;
  // Too short for a header: dumps whatever bytes there are.
  if (!bufHeader(buf, &h)) {
    sink.dump(sink.context, "ZENBUF", buf.data(), static_cast<int>(buf.size()));
    return;
  }
  const char* name = functionName(h.func);
  // Seg is shown divided by 4096.
  zenSinkPrintf(sink, "#Dump %s buffer P%d Pri=%d Q%d Seg=%d Sub=%d Prm=%d\n", name, h.P, h.Pri, h.Q, h.Seg / 4096,
                h.Sub, h.Prm);
  int count = h.Prm;
  // A negative len means no parameters, as in paramCount; the note appears only under packet
  // tracing.
  if (h.len < 0) {
    if (sink.packetTrace(sink.context)) zenSinkPrintf(sink, "#dumpbuf: len is %d so assume 0 prms\n", h.len);
    count = 0;
  } else if (h.Prm < 0 || h.Prm > ZENBUF_DUMPPRMMAX) {
    sink.dump(sink.context, "ZENBUF", buf.data(), rawLength(buf));
    return;
  }
  int offset = ZENBUF_HDRSIZE;
  int shown = 0;
  for (int i = 1; i <= count; ++i) {
    Param p;
    const Walk w = walkParam(buf, offset, &p);
    // The first parameter that fails to walk ends the dump with an error line and the raw bytes;
    // the ones before it are already shown.
    if (w != Walk::Ok) {
      if (w == Walk::BadType)
        zenSinkPrintf(sink, "#ERROR: %2d Bad type %d (0x%X)\n", i, p.type, static_cast<unsigned>(p.type));
      else
        zenSinkPrintf(sink, "#ERROR: insist failed at %d of %s\n", __LINE__, kUnit);
      sink.dump(sink.context, "Dump ZENBUF", buf.data(), rawLength(buf));
      return;
    }
    const std::uint8_t* data = buf.data() + offset + ZENBUF_PRMHEAD;
    switch (static_cast<ZenType>(p.type)) {
      case ZenType::Char: {
        const int c = data[0];
        zenSinkPrintf(sink, "%2d Char  '%c' x%02X\n", i, (c >= 0x20 && c <= 0x7E) ? c : '.', c);
        break;
      }
      case ZenType::Short: zenSinkPrintf(sink, "%2d Short %d\n", i, zenGet16(data)); break;
      case ZenType::Int: {
        const std::int32_t v = zenGet32(data);
        zenSinkPrintf(sink, "%2d Int   %d   (0x%08X)\n", i, v, static_cast<unsigned>(v));
        break;
      }
      // walkParam returns Ok only for the four known types, so default is String, shown as a hex
      // dump of its data.
      default: {
        char title[32];
        std::snprintf(title, sizeof title, "%2d String", i);
        sink.dump(sink.context, title, data, p.dataSize);
        break;
      }
    }
    ++shown;
    offset += ZENBUF_PRMHEAD + p.dataSize;
  }
  // The closing line appears only when at least two parameters were shown.
  if (shown >= 2) zenSinkPrintf(sink, "End of dump %s buffer\n", name);
}

// Does nothing while the log is closed.
void dumpbuf(std::span<const std::uint8_t> buf) {
  if (!logIsOpen()) return;
  dumpbufTo(zenLogSink(), buf);
}

// The same dump as dumpbuf, appended to out as text whether or not the log is open.
void dumpbufText(std::span<const std::uint8_t> buf, std::string& out) { dumpbufTo(zenTextSink(out), buf); }

"""The host's side of the operator file transfer through the UTS stream:
the control page painted by the host, the header records, the compressed
text and 6-bit binary encodings in both directions.

The host shows the page with ESC o, paints its fields with cursor
addresses and leaves it with ESC o; from then on the workstation either
writes what the host's UTS output carries into its file (receiving) or
answers every Transmit with the next block of records (sending)."""

import base64
import os
import stat

ESC, VT, SI, ETX, DC4, ETB = b"\x1b", b"\x0b", b"\x0f", b"\x03", b"\x14", b"\x17"
DEL, FS, GS = 0x7F, 0x1C, 0x1D
PAGE = ESC + b"o"            # shows the control page, or leaves it

BINHDR, CMPHDR, CPXHDR = b"$*BINHDR*$", b"$*CMPHDR*$", b"$*CPXHDR*$"
HEADER_LEN = 54              # header records are blank padded to this
CHUNK, RECORD = 60, 80       # bytes of a 6-bit record, its characters
RUN_MIN, RUN_MAX = 4, 90
HOSTFILE_LEN = 16
SNIFF = 1000                 # bytes the workstation looks at to call a file binary

# (row, column) of the page's fields, 0-based, as the page lays them out:
# row 4 "XMT" (workstation to host), row 5 "RCV" (host to workstation),
# row 8 the directory.
SEND_ROW, RECV_ROW = 4, 5
FLAG, DRIVE, NAME, EXT, OPTIONS, TERM = 6, 10, 12, 21, 27, 38
PROMPT_COL, BLOCK_COL, HOSTFILE_COL = 52, 68, 49


def at(row, col):
    """UTS cursor address."""
    return ESC + VT + bytes((0x20 + row, 0x20 + col)) + b"\0" + SI


def page_side(row, flag, name):
    """Flag, drive, name and extension of one side of the page from a
    12-byte host file name (drive, 8-byte name, 3-byte extension)."""
    name = name.ljust(12)[:12]
    return (at(row, FLAG) + flag + at(row, DRIVE) + name[0:1] + at(row, NAME) + name[1:9]
            + at(row, EXT) + name[9:12] + at(row, OPTIONS) + b" " * 8 + at(row, TERM) + b"  ")


def page_receive(name):
    """Paints the page for a file from the host into the workstation file
    NAME and leaves it; ETB keeps the transfer open for the data."""
    return page_side(RECV_ROW, b"Y", name) + at(SEND_ROW, FLAG) + b" " + PAGE + ETB


def page_send(name, hostfile, prompt, block):
    """Paints the page for the workstation file NAME to the host and leaves
    it; the prompt behind it asks for the first block."""
    return (page_side(SEND_ROW, b"Y", name) + at(RECV_ROW, FLAG) + b" "
            + at(SEND_ROW, PROMPT_COL) + b"%02X" % prompt + at(SEND_ROW, BLOCK_COL) + b"%04d" % block
            + at(RECV_ROW, HOSTFILE_COL) + hostfile.ljust(HOSTFILE_LEN)[:HOSTFILE_LEN] + PAGE + bytes((prompt,)))


def kind_of(data):
    """"B" binary or "S" text, as the workstation decides for its files."""
    for c in data[:SNIFF]:
        if (c < 0x20 and c not in (9, 10, 12, 13)) or c >= 0x80:
            return "B"
    return "S"


# ---- encodings ----

# The 6-bit groups are those of base64; only the characters differ.
_B64 = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
_TO_6BIT = bytes.maketrans(_B64, bytes(range(0x20, 0x60)))
_FROM_6BIT = bytes(_B64[(c - 0x20) & 0x3F] for c in range(256))


def encode6(chunk):
    """Each 3 bytes (the last group padded with zero bytes) as 4
    characters of 6 bits + 0x20."""
    chunk = bytes(chunk)
    return base64.b64encode(chunk + bytes(-len(chunk) % 3)).translate(_TO_6BIT)


def decode6(record):
    """The reverse; a group of k < 4 characters gives k - 1 bytes."""
    record = bytes(record)
    n = len(record)
    size = n // 4 * 3 + max(n % 4 - 1, 0)
    text = record.translate(_FROM_6BIT) + b"A" * (-n % 4)
    return base64.b64decode(text)[:size]


def prepare(line, tab=4):
    """Tabs to blanks up to the next stop, other control bytes to GS."""
    out, col = bytearray(), 1
    for c in line:
        if c == 9:
            stop = (col + tab) // tab * tab
            out += b" " * max(stop - col + 1, 0)
            col = max(col, stop + 1)
            continue
        out.append(GS if c < 0x20 or c == DEL else c)
        col += 1
    return bytes(out)


def _special(c):
    return c < 0x20 or c > 0x7F


def encode_text(line):
    """A prepared line: runs of 4 to 90 as DEL, count + 31, the byte; runs
    of control and high bytes as FS, hex pairs, GS."""
    out, i, n = bytearray(), 0, len(line)

    def run_at(k):
        r = 1
        while k + r < n and line[k + r] == line[k] and r < RUN_MAX:
            r += 1
        return r
    while i < n:
        run = run_at(i)
        if run >= RUN_MIN:
            out += bytes((DEL, run + 31, line[i]))
            i += run
        elif _special(line[i]):
            out.append(FS)
            while i < n and _special(line[i]) and run_at(i) < RUN_MIN:
                out += b"%02x" % line[i]
                i += 1
            out.append(GS)
        else:
            out.append(line[i])
            i += 1
    return bytes(out)


def decode_text(record):
    out, i, n = bytearray(), 0, len(record)
    while i < n:
        c = record[i]
        if c == DEL and i + 2 < n:
            out += bytes((record[i + 2],)) * max(record[i + 1] - 31, 0)
            i += 3
        elif c == FS:
            i += 1
            while i + 1 < n and record[i] != GS:
                out.append(int(record[i:i + 2], 16))
                i += 2
            i += 1
        else:
            out.append(c)
            i += 1
    return bytes(out)


def lines_of(data):
    """A text file's lines without their ends (CR LF or LF)."""
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return [ln[:-1] if ln.endswith(b"\r") else ln for ln in lines]


# ---- whole files ----

def records_of(path, kind):
    """The records a host sends for the file: the header, then 6-bit
    chunks ("B"), compressed lines ("S") or the lines as they are ("A")."""
    with open(path, "rb") as f:
        data = f.read()
    if kind == "B":
        mode = stat.S_IMODE(os.stat(path).st_mode) & 0x7FFF
        head = b"%s 1.0   U %5.5o %d" % (BINHDR, mode, len(data))
        return [head.ljust(HEADER_LEN)] + [encode6(data[at:at + CHUNK]) for at in range(0, len(data), CHUNK)]
    if kind == "S":
        return [CMPHDR.ljust(HEADER_LEN)] + [encode_text(prepare(ln)) for ln in lines_of(data)]
    return lines_of(data)


def blocks_of(records, size, term=b"\n"):
    """Records, each ended by the terminator, in blocks of at most size
    bytes (a longer record is a block of its own)."""
    blocks, cur = [], bytearray()
    for r in records:
        if cur and len(cur) + len(r) + 1 > size:
            blocks.append(bytes(cur))
            cur = bytearray()
        cur += r + term
    if cur or not blocks:
        blocks.append(bytes(cur))
    return blocks


def file_from_records(records):
    """What a host writes for the records the workstation sent: the
    header says binary (cut to its size), compressed text or plain text."""
    if not records:
        return b""
    head = records[0]
    if head.startswith(BINHDR):
        fields = head[19:].split()
        size = int(fields[1]) if len(fields) > 1 else None
        data = b"".join(decode6(r) for r in records[1:])
        return data[:size] if size is not None else data
    if head.startswith(CMPHDR) or head.startswith(CPXHDR):
        return b"".join(decode_text(r) + b"\n" for r in records[1:])
    return b"".join(r + b"\n" for r in records)

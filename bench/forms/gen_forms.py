#!/usr/bin/env python3
"""Writes the inputs of the forms benchmark.

uts_forms.bin   full-screen forms as a host sends them in UTS blocks, each
                block ending with ETX (the only 0x03 byte of the file), for a
                24 x 132 screen: erase, cursor addressing (plain and 0x75
                wide-column forms), FCCs for protected labels and unprotected
                fields, tab stops, SOE, text. 512 KiB, the size of the
                character-mode streams in bench/term/data.
form60.fmt      a 24 x 80 format with 60 fields (numeric, masked, protected
                and alphanumeric), in the host simulator's library syntax
form60.bin      that format compiled by tools/zendra-sim/fmtlib.py
form60_msgo.bin a dFmsgo request (ZENBUF) carrying one message for it

Deterministic (fixed seeds). Usage: gen_forms.py [output folder]
(default: bench/forms/data)
"""
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "zendra-sim"))

import fmtlib  # noqa: E402
import forms  # noqa: E402

SIZE = 512 * 1024
ROWS, COLS = 24, 132
DFMSGO = 21

ETX, ESC, VT, HT, SI, DLE, RS, US = 0x03, 0x1B, 0x0B, 0x09, 0x0F, 0x10, 0x1E, 0x1F
WORDS = ("customer", "account", "order", "amount", "quantity", "street", "city",
         "balance", "invoice", "supplier", "date", "status", "credit", "limit",
         "region", "product", "price", "discount", "tax", "total", "contact")


def addr(row, col):
    """Row and column bytes (value + 0x20); columns past 79 in the wide form."""
    if col < 80:
        return bytes((row + 0x20, col + 0x20))
    col -= 80
    return bytes((row + 0x20, 0x75 + col // 16, 0x70 + col % 16))


def cursor(row, col):
    return bytes((ESC, VT)) + addr(row, col) + bytes((0, SI))


def fcc(row, col, m, n):
    return bytes((US,)) + addr(row, col) + bytes((m, n))


# M: 0x40 colour from the low bits, 0x08 no tab stop, 0x04 not transmitted
# when protected. N: 0x40 plus 3 protected, 1 alphabetic, 2 numeric, 0x04
# right-justified.
LABEL_M, LABEL_N = 0x4C, 0x43


def label(rng):
    w = rng.choice(WORDS)
    return (w[0].upper() + w[1:] + (" no." if rng.random() < 0.3 else "") + ":")[:14]


def field_value(rng, kind, length):
    if rng.random() < 0.2:
        return b""
    if kind == 2:
        return str(rng.randint(0, 10 ** min(length, 9) - 1)).encode()
    text = " ".join(rng.choice(WORDS) for _ in range(3))
    return text[:rng.randint(1, length)].encode()


def uts_form(rng):
    out = bytearray()
    if rng.random() < 0.5:
        out += bytes((ESC, ord("e"), ESC, ord("M")))           # home, erase display
    else:
        out += bytes((DLE, 10, 1, 1))                         # DICE erase from (1, 1)
    title = " ".join(rng.choice(WORDS) for _ in range(3)).upper()
    out += fcc(0, 0, LABEL_M, LABEL_N) + cursor(0, (COLS - len(title)) // 2) + title.encode()
    out += fcc(1, 0, LABEL_M, LABEL_N) + b"-" * COLS
    first = True
    for row in range(2, 22):
        for col in (1, 45, 89):
            kind = rng.choice((0, 1, 2, 2))
            length = rng.choice((8, 12, 16, 20))
            out += fcc(row, col, LABEL_M, LABEL_N) + label(rng).ljust(15).encode()
            m = 0x44 | rng.randint(0, 3)
            n = 0x40 | kind | (0x04 if kind == 2 and rng.random() < 0.5 else 0)
            out += fcc(row, col + 15, m, n)
            if first:
                out += bytes((RS,))                           # start of entry
                first = False
            out += field_value(rng, kind, length)
            out += fcc(row, col + 16 + length, LABEL_M, LABEL_N)
    out += fcc(22, 0, LABEL_M, LABEL_N)
    out += cursor(23, 0) + bytes((ESC, HT)) + b"F1 Help  F3 Exit  F5 Refresh  F7 Back  F8 Next"
    for col in (60, 100):                                     # tab stops by DICE
        out += bytes((DLE, 9, 24, col + 1))
    out += cursor(2, 17)
    out += bytes((ETX,))
    return bytes(out)


def uts_stream(rng):
    out = bytearray()
    while True:
        block = uts_form(rng)
        if len(out) + len(block) > SIZE:
            break
        out += block
    rest = SIZE - len(out)
    if rest >= 2:                                             # text to fill the size exactly
        line = cursor(23, 0)
        body = bytearray(line)
        while len(body) < rest - 1:
            body += rng.choice(WORDS).encode() + b" "
        out += body[:rest - 1] + bytes((ETX,))
    out += b" " * (SIZE - len(out))
    return bytes(out)


def form60(rng):
    """The format text and its message text (data of every field in order)."""
    lines = ["format FORM60", "  cursor 3 14", "  stamp 2024-05-17 13:45:30",
             '  row "CUSTOMER ORDER ENTRY" blank 40 sys date 10 " " sys time 8',
             '  row "' + "-" * 79 + '"']
    text = bytearray()
    kinds = (("alnum", 16), ("alnumup", 16), ("num", 8), ("numz", 8),
             ("mask", 12), ("alnum", 12))
    for r in range(20):
        items = []
        for k in range(3):
            kind, length = kinds[(r * 3 + k) % len(kinds)]
            prot = (r * 3 + k) % 5 == 4
            opts = " prot" if prot else " tab"
            if kind == "mask":
                opts += " mask=Z,ZZZ,ZZ9.99"
            items.append('"%-10s" field %s %d%s' % (label(rng)[:10], kind, length, opts))
            if kind in ("num", "numz", "mask"):
                digits = 9 if kind == "mask" else length      # what the mask has room for
                text += str(rng.randint(0, 10 ** digits - 1)).rjust(length, "0").encode()
            else:
                text += " ".join(rng.choice(WORDS) for _ in range(3))[:length].ljust(length).encode()
            items.append('" "')
        lines.append("  row " + " ".join(items[:-1]))
    lines.append("  row blank 1")
    lines.append('  row "F1 Help  F3 Exit  F5 Refresh  F7 Back  F8 Next"')
    lines.append("end")
    return "\n".join(lines) + "\n", bytes(text)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "data")
    os.makedirs(folder, exist_ok=True)

    stream = uts_stream(random.Random("uts_forms"))
    src, text = form60(random.Random("form60"))
    lib = fmtlib.Library().load_text(src, "form60.fmt")
    fmt = lib.get("FORM60")
    compiled = fmt.compile()
    if fmt.info["fields"] != 60 or fmt.info["rows"] != 24 or fmt.info["cols"] > 80:
        raise SystemExit("form60: %r" % fmt.info)
    cb = forms.cb_build({"default": "FORM60", "sysname": "ZENDRA", "wskind": "PC",
                         "ident": "BENCH001", "decimal": ".", "currency": "$",
                         "fmt": "FORM60", "term": "TERM0001"})
    req = forms.forms_request(DFMSGO, fmt="FORM60", text=text, cb=cb,
                              ma=forms.ma_build("FORM60", text, fill=" "),
                              area_b=b" " * 120, area_c=b" " * 60)
    for name, data in (("uts_forms.bin", stream), ("form60.fmt", src.encode()),
                       ("form60.bin", compiled), ("form60_msgo.bin", req.pack())):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        print("%s: %d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()

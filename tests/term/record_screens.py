#!/usr/bin/env python3
"""Records what full-screen programs send to a "korvex" terminal.

    record_screens.py [--entry FILE] [--out DIR] [--only NAME ...]

For every scenario below it starts the real telnetd behind the test
launcher (scripts/test-servers/inetd.py), logs in as a telnet client that
announces the terminal type "korvex" and its window size, and drives a
program (vi, less, top, nano, bash line editing) with keys and window
resizes. Everything the host sends is written to DIR/NAME.rec (default
tests/term/data/screens) with the window sizes and the points where the
program had finished drawing; tests/term/screens_test.cpp replays the
files into the interpreter and into libvterm and compares the screens.

The programs see the terminfo entry compiled from FILE (default
tools/terminfo/korvex.ti) through TERMINFO, so the recording shows what they
send for that entry whatever is installed on the machine; the file records
the entry it was made with. Run as root (telnetd needs it); needs vim, less,
top (procps), nano and bash.

File format: lines of ASCII, some followed by a block of raw bytes:
    korvex-screens 1
    entry N          then N bytes: the entry's capability lines
    size ROWS COLS   the window has this size from here on
    data N           then N bytes the host sent
    check LABEL      the program is idle: the screens must agree here
"""
import argparse
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
OPT_TTYPE, OPT_NAWS = 24, 31
OPT_AUTH, OPT_ENCRYPT = 37, 38

QUIET = 0.4          # seconds without output that count as "done drawing"
QUIET_TYPING = 0.12  # the same while typing a character at a time
LONGEST = 15.0       # most one step may wait for output to end

# Keys as the session's key table sends them. The cursor keys are written
# here as in application mode (ESC O); they are sent as ESC [ unless the
# host has switched the keypad to that mode.
UP, DOWN, RIGHT, LEFT = "\x1bOA", "\x1bOB", "\x1bOC", "\x1bOD"
KEYPAD_ON, KEYPAD_OFF = b"\x1b[?1h", b"\x1b[?1l"
PGUP, PGDN, HOME, END, DEL = "\x1b[3~", "\x1b[6~", "\x1b[2~", "\x1b[5~", "\x1b[4~"
ESC, ENTER = "\x1b", "\r"


def ctrl(ch):
    return chr(ord(ch.upper()) - 64)


def entry_lines(path):
    """The capability lines of a terminfo source: no comments, no blanks."""
    out = []
    with open(path, "rb") as f:
        for raw in f.read().split(b"\n"):
            line = raw.strip()
            if line and not line.startswith(b"#"):
                out.append(line)
    return b"\n".join(out) + b"\n"


def sample_text():
    """A file for the editors and the pager: numbered lines of varied
    length, some wider than any window, a few with tabs."""
    words = ("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda "
             "mu nu xi omicron pi rho sigma tau upsilon phi chi psi omega").split()
    lines = []
    for i in range(1, 161):
        n = (i * 7) % 23 + 1
        text = " ".join(words[(i + k) % len(words)] for k in range(n))
        if i % 11 == 0:
            text = "\t" + text.replace(" ", "\t", 2)
        if i % 17 == 0:
            text = text + " " + "-" * 130 + " end"
        if i % 13 == 0:
            text = ""
        lines.append("%03d %s" % (i, text))
    return "\n".join(lines) + "\n"


def overstruck_page():
    """A page as manual pages come to a pager: bold and underlined words
    made by overstriking with backspaces."""
    def bold(w):
        return "".join(c + "\b" + c for c in w)

    def under(w):
        return "".join("_\b" + c for c in w)
    lines = []
    for i in range(1, 61):
        lines.append("%s  %s %s plain text after them, line %d" % (bold("HEADING%02d" % i), under("option"),
                                                                   bold("--flag"), i))
        if i % 4 == 0:
            lines.append("       " + " ".join(under("word%d" % k) for k in range(8)))
    return "\n".join(lines) + "\n"


# Scenarios: (name, initial rows, cols, command, steps). A step is
# ("keys", text, label): send, wait until the output ends, check;
# ("type", text, label): send one character at a time, checking after each;
# ("size", rows, cols, label): resize the window, wait, check.
SCENARIOS = [
    ("vi", 24, 80, "vi -N notes.txt", [
        ("keys", "", "start"),
        ("keys", "10j", "down ten lines"),
        ("keys", ctrl("f"), "page forward"),
        ("keys", ctrl("e") * 3, "scroll up three lines"),
        ("keys", ctrl("y") * 5, "scroll down five lines"),
        ("keys", ctrl("b"), "page back"),
        ("keys", "gg", "to the top"),
        ("keys", "16G", "to a long line"),
        ("keys", "$", "to its end"),
        ("keys", "0", "to its start"),
        ("keys", "5x", "delete five characters"),
        ("keys", "iNEW ", "insert text"),
        ("keys", ESC, "leave insert mode"),
        ("keys", "dd", "delete a line"),
        ("keys", "P", "put it back"),
        ("keys", "oan opened line", "open a line below"),
        ("keys", ESC, "leave insert mode"),
        ("keys", "3dd", "delete three lines"),
        ("keys", "u", "undo"),
        ("size", 30, 100, "grow the window"),
        ("keys", ctrl("d"), "half page down"),
        ("keys", ctrl("u"), "half page up"),
        ("size", 16, 60, "shrink the window"),
        ("keys", "40G", "go to line 40"),
        ("keys", "A appended at the end of a line that is now longer than the window is wide", "append"),
        ("keys", ESC, "leave insert mode"),
        ("keys", ":set nu" + ENTER, "line numbers"),
        ("keys", "G", "to the end"),
        ("keys", "k" * 4, "up four lines"),
        ("keys", ctrl("y") * 3, "scroll down three"),
        ("keys", ":split" + ENTER, "split the window"),
        ("keys", ctrl("e") * 4, "scroll the upper window up"),
        ("keys", ctrl("w") + "j", "to the lower window"),
        ("keys", ctrl("y") * 3, "scroll the lower window down"),
        ("keys", ctrl("e") * 6, "scroll the lower window up"),
        ("keys", "30G", "jump in the lower window"),
        ("keys", "/omega" + ENTER, "search"),
        ("keys", ":set hlsearch" + ENTER, "highlight matches"),
        ("keys", "Vjj", "select lines"),
        ("keys", ESC, "end the selection"),
        ("keys", ":only" + ENTER, "one window"),
        ("keys", ":set laststatus=2 list" + ENTER, "status line, tabs shown"),
        ("keys", ":!seq 1 30" + ENTER, "run a command"),
        ("keys", ENTER, "back to the file"),
        ("keys", ":ls" + ENTER, "list buffers"),
        ("keys", ENTER, "back again"),
        ("keys", ":q!" + ENTER, "quit"),
    ]),
    ("less", 24, 80, "less notes.txt", [
        ("keys", "", "start"),
        ("keys", " ", "page forward"),
        ("keys", DOWN * 3, "three lines forward"),
        ("keys", "j" * 5, "five lines forward"),
        ("keys", UP * 2, "two lines back"),
        ("keys", "k" * 4, "four lines back"),
        ("keys", "b", "page back"),
        ("keys", "/omega" + ENTER, "search"),
        ("keys", "n", "next match"),
        ("keys", "N", "previous match"),
        ("size", 32, 110, "grow the window"),
        ("keys", "d", "half page forward"),
        ("keys", "u", "half page back"),
        ("size", 14, 50, "shrink the window"),
        ("keys", " ", "page forward"),
        ("keys", "y" * 3, "three lines back"),
        ("keys", "G", "to the end"),
        ("keys", "g", "to the start"),
        ("keys", "q", "quit"),
        ("keys", "less page.txt" + ENTER, "an overstruck page"),
        ("keys", " ", "page forward"),
        ("keys", "k" * 3, "three lines back"),
        ("keys", "q", "quit"),
    ]),
    ("top", 24, 80, "top -d 30", [
        ("keys", "", "start"),
        ("keys", "M", "sort by memory"),
        ("keys", "P", "sort by processor"),
        ("keys", DOWN * 2, "scroll down"),
        ("keys", UP, "scroll up"),
        ("keys", "c", "command lines"),
        ("size", 30, 120, "grow the window"),
        ("keys", "1", "every processor"),
        ("size", 18, 70, "shrink the window"),
        ("keys", "m", "memory bars"),
        ("keys", "t", "task bars"),
        ("keys", "h", "help"),
        ("keys", ESC, "leave help"),
        ("keys", "x", "highlight the sort column"),
        ("keys", "y", "highlight running tasks"),
        ("keys", "b", "bold instead of reverse"),
        ("keys", "z", "colour off and on"),
        ("keys", "q", "quit"),
    ]),
    ("nano", 24, 80, "nano notes.txt", [
        ("keys", "", "start"),
        ("keys", DOWN * 5, "down five lines"),
        ("keys", PGDN, "page down"),
        ("keys", DOWN * 30, "down thirty lines"),
        ("keys", UP * 25, "up twenty-five lines"),
        ("keys", PGUP, "page up"),
        ("keys", END, "to the end of the line"),
        ("keys", HOME, "to its start"),
        ("keys", "typed ", "type text"),
        ("keys", "\x7f" * 3, "rub out three"),
        ("keys", RIGHT * 4 + DEL * 2, "delete two"),
        ("keys", ctrl("k"), "cut a line"),
        ("keys", ctrl("u"), "paste it"),
        ("keys", ENTER + "a new line", "split the line"),
        ("size", 28, 96, "grow the window"),
        ("keys", ctrl("v"), "page down"),
        ("keys", ctrl("y"), "page up"),
        ("size", 15, 52, "shrink the window"),
        ("keys", DOWN * 20, "down twenty lines"),
        ("keys", END, "to the end of a long line"),
        ("keys", ctrl("w") + "omega" + ENTER, "search"),
        ("keys", "\x1b" + "#", "line numbers"),
        ("keys", UP * 12, "up twelve lines"),
        ("keys", "\x1b" + "$", "soft wrapping"),
        ("keys", DOWN * 14, "down fourteen lines"),
        ("keys", ctrl("g"), "help"),
        ("keys", ctrl("v"), "help, next page"),
        ("keys", ctrl("x"), "leave help"),
        ("keys", ctrl("x"), "leave"),
        ("keys", "n", "do not save"),
    ]),
    ("bash", 24, 80, None, [
        ("type", "echo " + " ".join("word%02d" % i for i in range(1, 31)), "type a command longer than the screen"),
        ("keys", LEFT * 30, "back thirty characters"),
        ("keys", ctrl("a"), "to the start"),
        ("keys", RIGHT * 5, "forward five"),
        ("type", "INSERTED-", "insert in the middle"),
        ("keys", ctrl("e"), "to the end"),
        ("keys", "\x7f" * 12, "rub out twelve"),
        ("keys", ctrl("b") * 70, "back across a line end"),
        ("keys", ctrl("d") * 4, "delete four"),
        ("keys", ENTER, "run it"),
        ("keys", "seq 1 40" + ENTER, "output that scrolls"),
        ("size", 20, 60, "shrink the window"),
        ("type", "echo " + "abcdefghij" * 13, "type another long command"),
        ("keys", ctrl("a"), "to the start"),
        ("keys", "\x1bf" * 2, "forward two words"),
        ("keys", ctrl("k"), "cut to the end"),
        ("keys", ctrl("y"), "yank it back"),
        ("keys", UP, "previous command"),
        ("keys", DOWN, "back to the new one"),
        ("keys", ENTER, "run it"),
        ("size", 26, 90, "grow the window"),
        ("keys", "acs=$(tput acsc); tput smacs; i=1; while [ $i -lt ${#acs} ]; do printf %s \"${acs:$i:1}\"; "
                 "i=$((i+2)); done; tput rmacs; echo" + ENTER, "every line-drawing character"),
        ("keys", "printf '%s\\n' \"$(tput bold)bold$(tput sgr0) $(tput rev)rev$(tput sgr0) "
                 "$(tput smul)ul$(tput rmul) $(tput smso)so$(tput rmso) $(tput blink)bl$(tput sgr0)\"" + ENTER,
         "attributes"),
        ("keys", "printf '%080d\\n' 0 1 2" + ENTER, "lines as wide as the screen"),
        ("keys", "seq 1 30" + ENTER, "to the bottom"),
        ("type", "echo " + "0123456789" * 20, "a long command at the bottom"),
        ("keys", ctrl("a"), "to the start"),
        ("keys", ctrl("e"), "to the end"),
        ("keys", ctrl("w") * 3, "rub out three words"),
        ("keys", ctrl("u"), "abandon it"),
        # Scripts that keep a status line with a scrolling region.
        ("keys", "tput csr 0 $((LINES-2)); tput clear; for i in $(seq 1 30); do echo line $i; tput sc; "
                 "tput cup $((LINES-1)) 0; printf 'status %d' $i; tput el; tput rc; done; "
                 "tput csr 0 $((LINES-1))" + ENTER, "a status line under a scrolling region"),
        ("keys", "tput csr 2 $((LINES-1)); tput cup 0 0; printf 'a heading'; tput cup 1 0; printf 'over the region'; "
                 "tput cup $((LINES-1)) 0; seq 1 5; tput csr 0 $((LINES-1))" + ENTER,
         "headings over a scrolling region"),
        ("keys", "tput csr 0 9; tput cup 15 0; printf 'below'; echo; echo the region; tput csr 0 $((LINES-1))" + ENTER,
         "line feeds below a scrolling region"),
        ("keys", "clear" + ENTER, "clear"),
    ]),
]


class Telnet:
    """The client side of a telnet connection, negotiating as the session
    does (TERMINAL-TYPE "korvex") plus the window size."""

    def __init__(self, port, rows, cols):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.rows, self.cols = rows, cols
        self.carry = b""
        self.naws = False
        self.app_keys = False

    def close(self):
        self.sock.close()

    def send(self, data):
        if not self.app_keys:
            for k in b"ABCD":
                data = data.replace(b"\x1bO" + bytes([k]), b"\x1b[" + bytes([k]))
        self.sock.sendall(data.replace(b"\xff", b"\xff\xff"))

    def _keypad(self, data):
        on, off = data.rfind(KEYPAD_ON), data.rfind(KEYPAD_OFF)
        if on != off:
            self.app_keys = on > off

    def send_size(self):
        def esc(v):
            b = bytes([v >> 8, v & 0xFF])
            return b.replace(b"\xff", b"\xff\xff")
        self.sock.sendall(bytes([IAC, SB, OPT_NAWS]) + esc(self.cols) + esc(self.rows) + bytes([IAC, SE]))

    def resize(self, rows, cols):
        self.rows, self.cols = rows, cols
        if self.naws:
            self.send_size()

    def _answer(self, command, option):
        if command == DO:
            if option in (OPT_TTYPE, OPT_NAWS):
                self.sock.sendall(bytes([IAC, WILL, option]))
                if option == OPT_NAWS:
                    self.naws = True
                    self.send_size()
            else:
                self.sock.sendall(bytes([IAC, WONT, option]))
        elif command == WILL and option in (OPT_AUTH, OPT_ENCRYPT):
            self.sock.sendall(bytes([IAC, DONT, option]))

    def _filter(self, raw):
        """Data bytes of a received block; commands answered and cut out."""
        buf = self.carry + raw
        self.carry = b""
        out = bytearray()
        i = 0
        while i < len(buf):
            b = buf[i]
            if b != IAC:
                out.append(b)
                i += 1
                continue
            if i + 1 >= len(buf):
                break
            c = buf[i + 1]
            if c == IAC:
                out.append(IAC)
                i += 2
            elif c in (DO, DONT, WILL, WONT):
                if i + 2 >= len(buf):
                    break
                self._answer(c, buf[i + 2])
                i += 3
            elif c == SB:
                end = buf.find(bytes([IAC, SE]), i + 2)
                if end < 0:
                    break
                if buf[i + 2] == OPT_TTYPE:
                    self.sock.sendall(bytes([IAC, SB, OPT_TTYPE, 0]) + b"korvex" + bytes([IAC, SE]))
                i = end + 2
            else:
                i += 2
        self.carry = buf[i:]
        return bytes(out)

    def read_until_quiet(self, quiet=QUIET, longest=LONGEST):
        """Everything the host sends until it has been silent for `quiet`."""
        got = bytearray()
        start = last = time.monotonic()
        while True:
            now = time.monotonic()
            if now - start > longest:
                break
            wait = quiet - (now - last)
            if wait <= 0:
                break
            r, _, _ = select.select([self.sock], [], [], wait)
            if not r:
                continue
            raw = self.sock.recv(65536)
            if not raw:
                break
            data = self._filter(raw)
            self._keypad(data)
            got += data
            last = time.monotonic()
        return bytes(got)


class Recording:
    def __init__(self, entry):
        self.out = bytearray(b"korvex-screens 1\n")
        self.out += b"entry %d\n" % len(entry) + entry + b"\n"

    def size(self, rows, cols):
        self.out += b"size %d %d\n" % (rows, cols)

    def data(self, data):
        if data:
            self.out += b"data %d\n" % len(data) + data + b"\n"

    def check(self, label):
        self.out += b"check %s\n" % label.encode()


def start_telnetd(workdir):
    log = os.path.join(workdir, "telnetd.log")
    proc = subprocess.Popen(
        [sys.executable, os.path.join(SOURCE, "scripts/test-servers/inetd.py"), "--log", log, "--",
         "/usr/sbin/telnetd", "--no-hostinfo", "--exec-login=/bin/sh"],
        stdout=subprocess.PIPE)
    line = proc.stdout.readline().decode()
    if not line.startswith("port "):
        proc.terminate()
        raise SystemExit("telnetd launcher did not start: " + line)
    return proc, int(line.split()[1])


def record(name, rows, cols, command, steps, port, home, terminfo, entry):
    tn = Telnet(port, rows, cols)
    try:
        tn.read_until_quiet(1.0)
        # A clean shell with the entry under test and a known prompt.
        env = ("TERM=korvex TERMINFO=%s HOME=%s PATH=/usr/local/bin:/usr/bin:/bin LANG=C LC_ALL=C "
               "PS1='$ ' INPUTRC=/dev/null" % (terminfo, home))
        tn.send(("cd %s && exec env -i %s bash --norc --noprofile\r" % (home, env)).encode())
        tn.read_until_quiet(1.0)
        tn.send(b"stty sane; bind 'set enable-bracketed-paste off'\r")
        tn.read_until_quiet(0.6)
        rec = Recording(entry)
        rec.size(rows, cols)
        # From here on the screens start blank with the cursor home, as
        # they do after "clear".
        tn.send(b"clear\r")
        rec.data(tn.read_until_quiet())
        rec.check("clear")
        if command:
            tn.send(command.encode() + b"\r")
        for step in steps:
            kind = step[0]
            if kind == "keys":
                if step[1]:
                    tn.send(step[1].encode())
                rec.data(tn.read_until_quiet())
                rec.check(step[2])
            elif kind == "type":
                for i, ch in enumerate(step[1]):
                    tn.send(ch.encode())
                    rec.data(tn.read_until_quiet(QUIET_TYPING))
                    rec.check("%s (%d)" % (step[2], i + 1))
                rec.data(tn.read_until_quiet())
                rec.check(step[2])
            elif kind == "size":
                rec.data(tn.read_until_quiet(0.1))
                tn.resize(step[1], step[2])
                rec.size(step[1], step[2])
                rec.data(tn.read_until_quiet())
                rec.check(step[3])
        return bytes(rec.out)
    finally:
        tn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--entry", default=os.path.join(SOURCE, "tools/terminfo/korvex.ti"))
    parser.add_argument("--out", default=os.path.join(HERE, "data", "screens"))
    parser.add_argument("--only", nargs="*", default=None)
    args = parser.parse_args()
    for tool in ("vim", "less", "top", "nano", "bash", "tic", "/usr/sbin/telnetd"):
        if not shutil.which(tool):
            raise SystemExit("missing %s (scripts/setup.sh installs it)" % tool)

    work = tempfile.mkdtemp(prefix="korvex-record-")
    os.chmod(work, 0o755)
    launcher = None
    try:
        terminfo = os.path.join(work, "terminfo")
        home = os.path.join(work, "home")
        os.makedirs(home)
        subprocess.run(["tic", "-x", "-o", terminfo, args.entry], check=True)
        entry = entry_lines(args.entry)
        launcher, port = start_telnetd(work)
        os.makedirs(args.out, exist_ok=True)
        for name, rows, cols, command, steps in SCENARIOS:
            if args.only and name not in args.only:
                continue
            with open(os.path.join(home, "notes.txt"), "w") as f:
                f.write(sample_text())
            with open(os.path.join(home, "page.txt"), "w") as f:
                f.write(overstruck_page())
            data = record(name, rows, cols, command, steps, port, home, terminfo, entry)
            path = os.path.join(args.out, name + ".rec")
            with open(path, "wb") as f:
                f.write(data)
            print("%s: %d bytes" % (path, len(data)))
    finally:
        if launcher:
            launcher.send_signal(signal.SIGTERM)
            launcher.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

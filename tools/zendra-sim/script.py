"""Transaction scripts: one step a line.

    form dFmsgo fmt=MENU1 text="JOHN" cb.wait=30 count=1
    expect dFmsgo fmt=MENU1 text^="JO" status=" "
    fmtreq MENU1
    send 205
    tty "listing...\r\n"
    pseudo "some output\r\n"
    end

Variables: `take NAME=KEY` keeps a value of the last reply, `let
NAME=EXPR` computes an integer from variables; `${NAME}` and
`${NAME:SPEC}` (a Python format spec, e.g. `011d`) in any argument are
replaced when the step runs.
"""

import ast
import re
import time

import forms
import utsxfer
import zenbuf
from fmtlib import tokenize, unescape, FormatError
from mcs import ChannelError

EOF_MARK = b"<([%EOF%])>"
FMT_REQ = 200


class ScriptError(Exception):
    pass


class Step:
    def __init__(self, lineno, op, args):
        self.lineno, self.op, self.args = lineno, op, args

    def __repr__(self):
        return "line %d (%s)" % (self.lineno, self.op)


OPS = {"set", "form", "send", "expect", "noreply", "fmtreq", "tty", "pseudo",
       "sleep", "end", "close", "take", "let", "list", "putfile", "getfile",
       "utsput", "utsget"}

XFER_H2P, XFER_P2H = 87, 88
IDLE, UTS_IN, UTS_OUT = 18, 31, 32
UTS_TEXT_MAX = forms.MA_MAX - forms.MA_TEXT
UTS_STEPS_MAX = 1000000     # bound on the blocks of one transfer
XFER_MODEBYTE = 33

_VAR = re.compile(rb"\$\{(\w+)(?::([^}]*))?\}")
_SLICE = re.compile(r"^(.*)@(\d+):(\d+)$")


def parse(text, origin="<script>"):
    steps = []
    for n, line in enumerate(text.splitlines(), 1):
        try:
            toks = tokenize(line)
        except FormatError as e:
            raise ScriptError("%s:%d: %s" % (origin, n, e))
        if not toks:
            continue
        quoted, op = toks[0]
        if quoted or op not in OPS:
            raise ScriptError("%s:%d: unknown step %r" % (origin, n, op))
        args = []
        for q, w in toks[1:]:
            if q:
                args.append(("", w))
            elif isinstance(w, tuple):
                args.append(w)
            elif "=" in w:
                k, v = w.split("=", 1)
                args.append((k, unescape(v)))
            else:
                args.append((w, None))
        steps.append(Step(n, op, args))
    return steps


def load(path):
    with open(path, encoding="latin-1") as f:
        return parse(f.read(), path)


def _int(v):
    if isinstance(v, bytes):
        v = v.decode("latin-1")
    return int(v, 0)


class Runner:
    """Runs steps over an MCS channel; `tty` writes on the HostIO connection
    (None when the session has no host login)."""

    def __init__(self, chan, library, tty=None, log=None):
        self.chan = chan
        self.library = library
        self.tty = tty
        self.log = log or (lambda text: None)
        self.formats_asked = []
        self.last = None
        self.routing = (0, 0, 0, 0)
        self.vars = {}
        self.cb_defaults = {}     # control block fields of every form

    def run(self, steps):
        for st in steps:
            try:
                args = [(k, self.substitute(v)) for k, v in st.args]
                getattr(self, "op_" + st.op)(args)
            except (ChannelError, ValueError, OSError) as e:
                raise ScriptError("%r: %s" % (st, e))
            except ScriptError as e:
                raise ScriptError("%r: %s" % (st, e))

    # receiving, with format requests answered on the way
    def recv_reply(self, timeout=None):
        old = self.chan.sock.gettimeout()
        if timeout is not None:
            self.chan.sock.settimeout(timeout)
        try:
            while True:
                buf = self.chan.recv()
                if buf.func == FMT_REQ:
                    self.answer_format(buf)
                    continue
                self.last = buf
                return buf
        finally:
            self.chan.sock.settimeout(old)

    def answer_format(self, req):
        try:
            request_text = req.string(1)
        except ValueError as e:
            raise ScriptError("format request without its String: %s" % e)
        kind = request_text[0:1]
        # A format names its library ("ZEN$Y$" and two blanks), a help
        # text the help library "__HELP__".
        library_ok = request_text[7:9] == b"  " if kind == b"F" \
            else request_text[1:9] == b"__HELP__"
        if len(request_text) != 17 or kind not in (b"F", b"H") \
                or not library_ok:
            raise ScriptError("malformed format request %r" % request_text)
        name = request_text[9:17]
        self.formats_asked.append((kind, request_text[1:9].rstrip(), name))
        if kind == b"F":
            reply = self.library.reply(name)
        else:
            reply = self.library.help_reply(name)
        self.log("format request %s%s -> %d bytes" % (
            request_text[0:1].decode(), name.decode("latin-1").strip(),
            reply.number(2)))
        self.chan.send(reply)

    # steps
    def op_set(self, args):
        for k, v in args:
            if k.startswith("cb."):
                if k[3:] not in forms.CB_FIELDS or v is None:
                    raise ScriptError("unknown setting %r" % k)
                self.cb_defaults[k[3:]] = v
            elif k == "compress":
                self.chan.compress = v in (b"on", b"1", b"yes")
            elif k == "leader":
                self.chan.coder.leader = v in (b"on", b"1", b"yes")
            elif k == "timeout":
                self.chan.timeout = float(v)
                self.chan.sock.settimeout(self.chan.timeout)
            else:
                raise ScriptError("unknown setting %r" % k)

    def _routing(self, opts):
        r = list(self.routing)
        for i, k in enumerate(("pri", "p", "q", "seg")):
            if k in opts:
                r[i] = _int(opts[k])
        return tuple(r)

    def op_form(self, args):
        if not args or args[0][1] is not None:
            raise ScriptError("form needs a function code")
        func = zenbuf.parse_func(args[0][0])
        opts = {}
        cbf = dict(self.cb_defaults)
        pre = []
        for k, v in args[1:]:
            if k.startswith("cb."):
                cbf[k[3:]] = v
            elif k == "pre":
                pre.append(v)
            else:
                opts[k] = v
        cblen = _int(opts.get("cblen", b"128"))
        cb = forms.cb_build(cbf, cblen)
        cap = opts.get("cap")
        ma = forms.ma_build(opts.get("fmt", b""), opts.get("text", b""),
                            kind=opts.get("kind", b" "),
                            status=opts.get("mstatus", b" "),
                            fill=opts.get("fill", b"_"),
                            capacity=None if cap is None else _int(cap))
        buf = forms.forms_request(
            func, cb=cb, ma=ma, area_a=opts.get("areaa", b""),
            area_b=opts.get("areab", b""), area_c=opts.get("areac", b""),
            status=opts.get("status", b" "),
            count=_int(opts.get("count", b"1")),
            area_d=opts.get("aread"), pre=pre,
            sub=_int(opts.get("sub", b"0")), routing=self._routing(opts))
        self.chan.send(buf)

    def op_send(self, args):
        if not args or args[0][1] is not None:
            raise ScriptError("send needs a function code")
        buf = zenbuf.ZenBuf(zenbuf.parse_func(args[0][0]))
        opts = {}
        for k, v in args[1:]:
            if k == "c":
                buf.add_char(forms.byte_value(v))
            elif k == "s":
                buf.add_short(_int(v))
            elif k == "i":
                buf.add_int(_int(v))
            elif k == "t":
                buf.add_string(v)
            elif k == "tz":
                buf.add_string(v, nul=True)
            elif k == "x":
                buf.add_string(bytes.fromhex(v.decode()))
            elif k in ("sub", "pri", "p", "q", "seg"):
                opts[k] = v
            else:
                raise ScriptError("unknown send argument %r" % k)
        buf.sub = _int(opts.get("sub", b"0"))
        buf.pri, buf.p, buf.q, buf.seg = self._routing(opts)
        self.chan.send(buf)

    def op_expect(self, args):
        buf = self.recv_reply()
        reply = forms.Reply(buf)
        checks = list(args)
        if checks and checks[0][1] is None:
            want = zenbuf.parse_func(checks.pop(0)[0])
            if buf.func != want:
                raise ScriptError("expected %s, got %s" % (
                    zenbuf.function_name(want).strip(), buf.describe()))
        for key, value in checks:
            op = "="
            if key[-1:] in ("^", "*", "!", "~"):
                key, op = key[:-1], key[-1]
            if value is None:
                raise ScriptError("check %r needs a value" % key)
            base, got = _reply_value(reply, key)
            if not _matches(base, got, value, op):
                raise ScriptError("%s: expected %s%r, got %r (reply %s)" % (
                    key, {"=": "", "^": "prefix ", "*": "containing ",
                          "!": "not ", "~": "matching "}[op], value, got,
                    buf.describe()))
        self.log("reply ok: " + buf.describe())

    # variables
    def substitute(self, value):
        if not isinstance(value, bytes) or b"${" not in value:
            return value

        def one(m):
            name = m.group(1).decode("latin-1")
            if name not in self.vars:
                raise ScriptError("variable %s is not set" % name)
            v = self.vars[name]
            spec = m.group(2)
            if spec is None:
                return v
            spec = spec.decode("latin-1")
            if spec[-1:] in ("d", "x", "X"):
                return format(_number(name, v), spec).encode("latin-1")
            return format(v.decode("latin-1"), spec).encode("latin-1")
        return _VAR.sub(one, value)

    def op_take(self, args):
        if self.last is None:
            raise ScriptError("take: no reply yet")
        reply = forms.Reply(self.last)
        for name, key in args:
            if key is None or not name.isidentifier():
                raise ScriptError("take needs NAME=KEY")
            base, got = _reply_value(reply, key.decode("latin-1"))
            self.vars[name] = _as_text(base, got)

    def op_let(self, args):
        for name, expr in args:
            if expr is None or not name.isidentifier():
                raise ScriptError("let needs NAME=EXPR")
            value = _evaluate(expr.decode("latin-1"), self.vars)
            self.vars[name] = str(value).encode("latin-1")

    def op_list(self, args):
        """A new-style dFlist: the header request (rows, columns, title),
        then the rows, each padded to the columns and ended by a newline,
        in chunks; the last chunk has sub-function 3. Every request but
        the last is answered at once; the last one's reply is the
        operator's pick (expect dFlist)."""
        opts = {k: v for k, v in args if v is not None}
        rows = opts.get("rows", b"").split(b"|")
        cols = _int(opts.get("cols", b"%d" % max(len(r) for r in rows)))
        chunk = _int(opts.get("chunk", b"0"))
        data = b"".join(r[:cols].ljust(cols) + b"\n" for r in rows)
        routing = self._routing(opts)
        head = zenbuf.ZenBuf(38, pri=routing[0], p=routing[1], q=routing[2],
                             seg=routing[3])
        head.add_string(forms.ma_build(b"", opts.get("title", b"")))
        head.add_short(len(rows))
        head.add_short(cols)
        requests = [head]
        size = chunk if chunk > 0 else len(data)
        for at in range(0, len(data), size):
            last = at + size >= len(data)
            buf = zenbuf.ZenBuf(38, sub=3 if last else 0, pri=routing[0],
                                p=routing[1], q=routing[2], seg=routing[3])
            buf.add_string(forms.ma_build(b"", data[at:at + size]))
            requests.append(buf)
        for i, buf in enumerate(requests):
            self.chan.send(buf)
            if i + 1 < len(requests):
                got = self.recv_reply()
                if got.func != 38:
                    raise ScriptError("expected the dFlist reply, got %s"
                                      % got.describe())

    # host-driven file transfer (87, 88)
    def _xfer(self, func, params, opts, want=0):
        buf = zenbuf.ZenBuf(func)
        for kind, value in params:
            if kind == "c":
                buf.add_char(value[0])
            elif kind == "i":
                buf.add_int(value)
            else:
                buf.add_string(value)
        buf.pri, buf.p, buf.q, buf.seg = self._routing(opts)
        self.chan.send(buf)
        got = self.recv_reply()
        if got.func != func:
            raise ScriptError("expected the %d reply, got %s" % (func, got.describe()))
        if want is not None and got.number(1) != want:
            raise ScriptError("transfer status %d, expected %d (%s)" % (got.number(1), want, got.describe()))
        return got

    @staticmethod
    def _xfer_options(mode):
        options = bytearray(b" " * 128)
        options[XFER_MODEBYTE] = mode[0]
        return bytes(options)

    @staticmethod
    def _xfer_args(args):
        opts = {k: v for k, v in args if v is not None}
        for key in ("name", "file"):
            if key not in opts:
                raise ScriptError("%s= is needed" % key)
        mode = opts.get("mode", b"B")[:1] or b" "
        return opts, opts["name"], opts["file"].decode("latin-1"), mode

    def op_putfile(self, args):
        """Sends a local file with dFzenh2p: "O" with name= (the 12-byte
        host name) and the options' mode= byte (default B, binary), the
        pieces ("P"), "D". Binary: the bytes in pieces of piece= (default
        4000). Text (mode N or " "): a record a line, a long line in pieces
        marked "C" and its last one "F"."""
        opts, name, path, mode = self._xfer_args(args)
        size = _int(opts.get("piece", b"4000"))
        with open(path, "rb") as f:
            data = f.read()
        pieces = []
        if mode == b"B":
            pieces = [(b"C", data[at:at + size]) for at in range(0, len(data), size)]
        else:
            lines = data.split(b"\n")
            if lines and lines[-1] == b"":
                lines.pop()
            for line in lines:
                parts = [line[at:at + size] for at in range(0, len(line), size)] or [b""]
                pieces += [(b"C", p) for p in parts[:-1]] + [(b"F", parts[-1])]
        self._xfer(XFER_H2P, [("c", b"O"), ("t", name), ("t", self._xfer_options(mode))], opts)
        for kind, piece in pieces:
            self._xfer(XFER_H2P, [("c", b"P"), ("c", kind), ("t", name), ("t", b"     "), ("t", piece)], opts)
        self._xfer(XFER_H2P, [("c", b"D"), ("t", name)], opts)

    def op_getfile(self, args):
        """Fetches a workstation file with dFzenp2h ("O", "G" until the
        status says end of file, "D") and compares it with the local file=:
        binary (mode B, default) byte for byte; text a line a record, "C"
        pieces joined. max= is the piece size asked for (default 4000)."""
        opts, name, path, mode = self._xfer_args(args)
        size = _int(opts.get("max", b"4000"))
        self._xfer(XFER_P2H, [("c", b"O"), ("t", name), ("t", self._xfer_options(mode))], opts)
        got = bytearray()
        while True:
            reply = self._xfer(XFER_P2H, [("c", b"G"), ("c", b" "), ("t", name), ("i", size)], opts, want=None)
            status, mark, data = reply.number(1), reply.number(2), reply.string(3)
            if status == 2:
                break
            if status != 0:
                raise ScriptError("fetch failed: %s" % reply.describe())
            got += data
            if mode != b"B" and mark == ord("F"):
                got += b"\n"
        self._xfer(XFER_P2H, [("c", b"D"), ("t", name)], opts)
        with open(path, "rb") as f:
            want = f.read()
        if mode != b"B":
            want = want.replace(b"\r\n", b"\n")
        if bytes(got) != want:
            raise ScriptError("fetched %d bytes differ from %s (%d bytes)" % (len(got), path, len(want)))
        self.log("fetched %d bytes, equal to %s" % (len(got), path))

    # operator transfer through the UTS stream (the control page)
    def _uts_out(self, data, opts):
        """UTS output (32) and its reply; True when the block made the
        workstation transmit. That transmission is announced with dFidle
        ahead of the reply; the next UTS input collects its text."""
        if len(data) > UTS_TEXT_MAX:
            raise ScriptError("a UTS block of %d bytes is over %d" % (len(data), UTS_TEXT_MAX))
        buf = zenbuf.ZenBuf(UTS_OUT)
        buf.add_string(b"")
        buf.add_string(data)
        buf.pri, buf.p, buf.q, buf.seg = self._routing(opts)
        self.chan.send(buf)
        transmitted = False
        while True:
            got = self.recv_reply()
            if got.func == IDLE and not transmitted:
                transmitted = True
                continue
            if got.func != UTS_OUT:
                raise ScriptError("expected the %d reply, got %s" % (UTS_OUT, got.describe()))
            return transmitted

    def _uts_in(self, opts):
        """UTS input (31): what the workstation's Transmit sends."""
        buf = forms.forms_request(UTS_IN, cb=forms.cb_build(self.cb_defaults),
                                  ma=forms.ma_build(b"", b"", capacity=UTS_TEXT_MAX),
                                  routing=self._routing(opts))
        self.chan.send(buf)
        got = self.recv_reply()
        if got.func != UTS_IN:
            raise ScriptError("expected the 31 reply, got %s" % got.describe())
        text = bytes(forms.Reply(got).get("text"))
        # A transmission starts with the cursor address it starts from.
        if text[:2] == utsxfer.ESC + utsxfer.VT and len(text) >= 6:
            text = text[6:]
        return text

    @staticmethod
    def _uts_args(args):
        opts = {k: v for k, v in args if v is not None}
        for key in ("name", "file"):
            if key not in opts:
                raise ScriptError("%s= is needed" % key)
        return opts, opts["name"], opts["file"].decode("latin-1")

    def op_utsput(self, args):
        """Sends a local file through the UTS stream: ESC o shows the
        control page, the host paints "Y" and the file name into its receive
        side and leaves it; the records follow in UTS output blocks of at
        most block= bytes (default 4000), each but the last ended by DC4 and
        answered "ACK0" on the next UTS input, the last answered "ACK1".
        type= B (6-bit binary), S (compressed text) or A (plain lines);
        by default as the workstation would call the file."""
        opts, name, path = self._uts_args(args)
        size = _int(opts.get("block", b"4000"))
        with open(path, "rb") as f:
            kind = opts.get("type", utsxfer.kind_of(f.read(utsxfer.SNIFF)).encode())[:1].decode()
        if kind not in ("B", "S", "A"):
            raise ScriptError("type= is B, S or A")
        blocks = utsxfer.blocks_of(utsxfer.records_of(path, kind), size)
        self._uts_out(utsxfer.PAGE, opts)
        self._uts_out(utsxfer.page_receive(name), opts)
        for i, block in enumerate(blocks):
            last = i + 1 == len(blocks)
            if not self._uts_out(block if last else block + utsxfer.DC4, opts):
                raise ScriptError("block %d of %d: no transmission came" % (i + 1, len(blocks)))
            answer = self._uts_in(opts)
            want = b"ACK1" if last else b"ACK0"
            if answer != want:
                raise ScriptError("block %d of %d answered %r, expected %r" % (i + 1, len(blocks), answer, want))
        self.log("sent %s in %d blocks" % (path, len(blocks)))

    def op_utsget(self, args):
        """Fetches a workstation file through the UTS stream: the host
        paints "Y", the file name, its prompt (prompt=, hex, default 3E),
        the block size (block=, default 4000) and its own name for the file
        (host=) into the page's send side and leaves it; each prompt it
        writes then asks for the next block, until the host name and ETX
        end the last one. The records are decoded by their header and must
        equal the local file= (text: lines, CR LF read as LF)."""
        opts, name, path = self._uts_args(args)
        size = _int(opts.get("block", b"4000"))
        prompt = int(opts.get("prompt", b"3E"), 16)
        host = opts.get("host", b"HOSTFILE")
        self._uts_out(utsxfer.PAGE, opts)
        asked = self._uts_out(utsxfer.page_send(name, host, prompt, size), opts)
        got = bytearray()
        for _ in range(UTS_STEPS_MAX):
            if not asked:
                raise ScriptError("the prompt brought no transmission (%d bytes so far)" % len(got))
            got += self._uts_in(opts)
            if got.endswith(utsxfer.ETX):
                break
            asked = self._uts_out(bytes((prompt,)), opts)
        else:
            raise ScriptError("no end of the file after %d blocks" % UTS_STEPS_MAX)
        end = len(got) - 1 - utsxfer.HOSTFILE_LEN
        if end < 0 or got[end:-1] != host.ljust(utsxfer.HOSTFILE_LEN)[:utsxfer.HOSTFILE_LEN]:
            raise ScriptError("the transfer ends with %r, not the host name" % bytes(got[-20:]))
        records = bytes(got[:end]).split(b"\n")
        if records and records[-1] == b"":
            records.pop()
        data = utsxfer.file_from_records(records)
        with open(path, "rb") as f:
            want = f.read()
        if not records or not records[0].startswith(utsxfer.BINHDR):
            want = b"".join(ln + b"\n" for ln in utsxfer.lines_of(want))
        if data != want:
            raise ScriptError("fetched %d bytes differ from %s (%d bytes)" % (len(data), path, len(want)))
        self.log("fetched %d bytes through the page, equal to %s" % (len(data), path))

    def op_noreply(self, args):
        wait = float(args[0][0]) if args else 0.5
        try:
            buf = self.recv_reply(timeout=wait)
        except ChannelError as e:
            if "within" in str(e):
                return
            raise
        raise ScriptError("expected no reply, got %s" % buf.describe())

    def op_fmtreq(self, args):
        want = args[0][0].encode("latin-1").upper() if args else None
        deadline = time.monotonic() + self.chan.timeout
        while True:
            for i, (kind, lib, name) in enumerate(self.formats_asked):
                if want is None or name.rstrip() == want:
                    del self.formats_asked[:i + 1]
                    return
            if time.monotonic() > deadline:
                raise ScriptError("no format request for %s" % want)
            buf = self.chan.recv()
            if buf.func != FMT_REQ:
                raise ScriptError("expected a format request, got %s"
                                  % buf.describe())
            self.answer_format(buf)

    def op_tty(self, args):
        if self.tty is None:
            raise ScriptError("no host connection in this session")
        self.tty(b"".join(v if k == "" else k.encode() for k, v in args))

    def op_pseudo(self, args):
        self.chan.send(zenbuf.ZenBuf(205))
        self.op_tty(args + [("", EOF_MARK)])
        self.chan.send(zenbuf.ZenBuf(206))
        buf = self.recv_reply()
        if buf.func != 206 or buf.params:
            raise ScriptError("expected the 206 reply, got %s"
                              % buf.describe())

    def op_sleep(self, args):
        time.sleep(float(args[0][0]))

    def op_end(self, args):
        self.chan.send(zenbuf.ZenBuf(203))
        buf = self.recv_reply()
        if buf.func != 203 or buf.params:
            raise ScriptError("expected the 203 reply, got %s"
                              % buf.describe())
        self.chan.close()

    def op_close(self, args):
        self.chan.close()


def _reply_value(reply, key):
    """The reply's value for KEY, or for KEY@OFF:LEN that slice of it."""
    m = _SLICE.match(key)
    if not m:
        return key, reply.get(key)
    base, off, length = m.group(1), int(m.group(2)), int(m.group(3))
    got = reply.get(base)
    if isinstance(got, int):
        raise ScriptError("%s is a number, it has no slices" % base)
    return base + "@", bytes(got)[off:off + length]


def _number(name, value):
    text = value.decode("latin-1").strip()
    if not text:
        return 0
    if not re.fullmatch(r"-?[0-9]+", text):
        raise ScriptError("%s is not a number: %r" % (name, value))
    return int(text, 10)


_EXPR_OPS = {ast.Add: lambda a, b: a + b, ast.Sub: lambda a, b: a - b,
             ast.Mult: lambda a, b: a * b, ast.FloorDiv: lambda a, b: a // b,
             ast.Mod: lambda a, b: a % b}


def _evaluate(text, variables):
    """Integer arithmetic: + - * // % and parentheses over numbers and
    variables; nothing else is allowed."""
    try:
        tree = ast.parse(text, mode="eval")
    except SyntaxError:
        raise ScriptError("bad expression %r" % text)

    def ev(node):
        if isinstance(node, ast.Expression):
            return ev(node.body)
        if isinstance(node, ast.Constant) and isinstance(node.value, int):
            return node.value
        if isinstance(node, ast.Name):
            if node.id not in variables:
                raise ScriptError("variable %s is not set" % node.id)
            return _number(node.id, variables[node.id])
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
            return -ev(node.operand)
        if isinstance(node, ast.BinOp) and type(node.op) in _EXPR_OPS:
            a, b = ev(node.left), ev(node.right)
            if isinstance(node.op, (ast.FloorDiv, ast.Mod)) and b == 0:
                raise ScriptError("division by zero in %r" % text)
            return _EXPR_OPS[type(node.op)](a, b)
        raise ScriptError("bad expression %r" % text)
    return ev(tree)


def _byte_key(key):
    return key == "status" or (key.startswith("ma.") and key[3:] in
                               ("kind", "status", "fill")) \
        or (key.startswith("cb.") and key[3:] in forms.CB_FIELDS and
            forms.CB_FIELDS[key[3:]][2] == "b")


def _as_text(key, got):
    """A value as bytes: a byte field as its character, a number as
    digits."""
    if not isinstance(got, int):
        return bytes(got)
    if _byte_key(key):
        return bytes((got & 0xFF,))
    return str(got).encode("latin-1")


def _matches(key, got, value, op):
    if op == "~":
        got = _as_text(key, got)
        try:
            return re.fullmatch(bytes(value), bytes(got), re.S) is not None
        except re.error as e:
            raise ScriptError("bad pattern %r: %s" % (value, e))
    if isinstance(got, int):
        if key == "func":
            want = zenbuf.parse_func(value.decode("latin-1"))
        elif _byte_key(key):
            want = forms.byte_value(value)
        else:
            want = _int(value)
        res = got == want
    else:
        got = bytes(got)
        if key in ("fmt", "cb.fmt", "cb.default", "cb.term"):
            got = got.rstrip(b" ")
            value = value.rstrip(b" ")
            if key == "fmt":
                value = value.upper()
        if op == "^":
            return got.startswith(value)
        if op == "*":
            return value in got
        res = got == value
    return res != (op == "!")

"""Drive Korvex sessions from Python.

A ``Korvex`` object talks to a served Korvex program, one JSON request a
line and one answer a line: it starts ``korvex --headless --serve`` (or
connects to the socket of ``korvex --serve-socket PATH``). Standard library
only.

    from korvex import Korvex

    with Korvex() as k:
        s = k.open("zendra.example.com", protocol="telnet")
        s.wait(text="$ ")
        s.keys("zendra order\\n")
        s.wait(input=True)
        print(s.screen()["rows"][0])

Every failure raises ``KorvexError`` with the served program's code:
2 no such session, 3 time-out, 4 refused by the form, 5 bad request,
6 connection failed.
"""

import json
import os
import shutil
import socket as _socket
import subprocess

__all__ = ["Korvex", "Session", "KorvexError",
           "NO_SESSION", "TIMEOUT", "REFUSED", "BAD_REQUEST", "CONNECTION_FAILED"]

NO_SESSION = 2
TIMEOUT = 3
REFUSED = 4
BAD_REQUEST = 5
CONNECTION_FAILED = 6


class KorvexError(Exception):
    """A request the served program answered with an error.

    ``code`` is its number, ``text`` its message and ``answer`` the whole
    answer (a refused ``fill`` lists its ``refused`` values there too).
    """

    def __init__(self, code, text, answer=None):
        super().__init__("%s (code %s)" % (text, code))
        self.code = code
        self.text = text
        self.answer = answer or {}

    @property
    def refused(self):
        return self.answer.get("refused", [])


class Korvex:
    """A served Korvex program.

    program: the korvex executable (default: $KORVEX_PROGRAM, else
    ``korvex`` on the PATH); args: more command-line arguments (a host to
    open at start, ``-d``); env: the environment (``KORVEX`` names the
    configuration folder); socket: the path of a serving program's socket
    to connect to instead of starting one; stderr: where the program's
    diagnostics go (default: inherited).
    """

    def __init__(self, program=None, args=(), env=None, socket=None, stderr=None):
        self.events = []
        self._next = 0
        self._proc = None
        self._sock = None
        if socket is not None:
            self._sock = _socket.socket(_socket.AF_UNIX, _socket.SOCK_STREAM)
            try:
                self._sock.connect(socket)
            except OSError:
                self._sock.close()
                self._sock = None
                raise
            self._in = self._sock.makefile("rb")
            self._out = self._sock.makefile("wb")
        else:
            program = program or os.environ.get("KORVEX_PROGRAM") or shutil.which("korvex") or "korvex"
            self._proc = subprocess.Popen([program, "--headless", "--serve"] + list(args),
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                          stderr=stderr, env=env)
            self._in = self._proc.stdout
            self._out = self._proc.stdin

    # -- the wire --

    def request(self, cmd, **args):
        """Sends one request and returns its answer (a dict); raises
        KorvexError when it failed. Events that come meanwhile are kept in
        ``events``."""
        self._next += 1
        ident = self._next
        message = {"id": ident, "cmd": cmd}
        message.update({k: v for k, v in args.items() if v is not None})
        self._out.write(json.dumps(message).encode("utf-8") + b"\n")
        self._out.flush()
        while True:
            line = self._in.readline()
            if not line:
                raise KorvexError(CONNECTION_FAILED, "the served program ended")
            answer = json.loads(line.decode("utf-8"))
            if "event" in answer:
                self.events.append(answer)
                continue
            if answer.get("id") is None and not answer.get("ok"):
                # Not taken as a request at all: the program serves another
                # client, or the line was too long.
                raise KorvexError(answer.get("code"), answer.get("error", ""), answer)
            if answer.get("id") != ident:
                continue   # an answer to a line that was no request of ours
            if not answer.get("ok"):
                raise KorvexError(answer.get("code"), answer.get("error", ""), answer)
            return answer

    # -- commands --

    def open(self, host, protocol=None, port=None, user=None, password=None, identity=None, timeout=None):
        """Opens a session; returns it once connected."""
        answer = self.request("open", host=host, protocol=protocol, port=port, user=user,
                              password=password, identity=identity, timeout=timeout)
        return Session(self, answer["session"])

    def sessions(self):
        """The open sessions: dicts of session, host, protocol, mode, connected."""
        return self.request("sessions")["sessions"]

    def session(self, number):
        """A session by its number (1..8), as another request opened it."""
        return Session(self, number)

    def quit(self):
        """Ends the served program."""
        if self._proc is None and self._sock is None:
            return
        try:
            self.request("quit")
        except (KorvexError, OSError, ValueError):
            pass
        self.close()

    def close(self):
        """Lets go of the program (a started one is waited for)."""
        for f in (getattr(self, "_out", None), getattr(self, "_in", None)):
            try:
                if f:
                    f.close()
            except OSError:
                pass
        if self._sock is not None:
            self._sock.close()
            self._sock = None
        if self._proc is not None:
            try:
                self._proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
            self._proc = None

    @property
    def returncode(self):
        return self._proc.returncode if self._proc is not None else None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.quit()


class Session:
    """One session of a served program."""

    def __init__(self, korvex, number):
        self.korvex = korvex
        self.number = number

    def _do(self, cmd, **args):
        return self.korvex.request(cmd, session=self.number, **args)

    def keys(self, keys, timeout=None):
        """Types keys (the escapes of --keys: \\n Enter, \\X Transmit, \\t Tab,
        \\F1..\\F12); on a form once it waits for input."""
        self._do("keys", keys=keys, timeout=timeout)

    def wait(self, text=None, regex=None, input=None, mode=None, closed=None, timeout=None):
        """Waits for one condition; returns the matched text for text and
        regex (None otherwise). Raises KorvexError code 3 on a time-out."""
        answer = self._do("wait", text=text, regex=regex, input=input, mode=mode, closed=closed, timeout=timeout)
        return answer.get("matched")

    def screen(self):
        """dict: rows (strings), cursor [row, column] from 1, mode, message."""
        answer = self._do("screen")
        return {k: answer[k] for k in ("rows", "cursor", "mode", "message")}

    def fields(self):
        """The form's fields: dicts of index, row, column, length, protected,
        kind, value."""
        return self._do("fields")["fields"]

    def fill(self, values):
        """Types values into fields ({index: text}); raises KorvexError code 4
        with ``refused`` when the form refused any."""
        self._do("fill", values={str(k): v for k, v in values.items()})

    def transmit(self, key="Transmit"):
        """Sends Transmit, or a function key "F1".."F12", "S1".."S12"."""
        self._do("transmit", key=key)

    def close(self):
        """Closes the session."""
        self._do("close")

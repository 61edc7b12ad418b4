"""The Python client against the real program and the host simulator.

Each test starts `korvex --headless --serve` (or `--serve-socket`) as a
process with a configuration of its own and the host simulator
(tools/zendra-sim) as another, over real sockets; the simulator checks every
reply of the order transaction field by field. Hostile hosts are small
servers of the tests' own on loopback. A test that cannot start what it
needs fails.
"""

import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SOURCE = os.environ.get("KVX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("KVX_BINARY_DIR", os.path.join(SOURCE, "build"))
sys.path.insert(0, os.path.join(SOURCE, "python"))

from korvex import (BAD_REQUEST, CONNECTION_FAILED, NO_SESSION, REFUSED, TIMEOUT,  # noqa: E402
                    Korvex, KorvexError)

PROGRAM = os.environ.get("KORVEX_PROGRAM", os.path.join(BINARY, "bin", "korvex"))
SIM = os.path.join(SOURCE, "tools", "zendra-sim")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sim:
    """The host simulator as a process; its output in a file."""

    def __init__(self, folder, once=True):
        self.log = os.path.join(folder, "sim.log")
        args = [sys.executable, "-u", os.path.join(SIM, "zendra_sim.py"), "--port", "0",
                "--library", os.path.join(SIM, "examples", "library"),
                "--scripts", os.path.join(SIM, "examples", "scripts"),
                "--trace", os.path.join(folder, "sim.trace"), "--timeout", "30"]
        if once:
            args.append("--once")
        with open(self.log, "w") as out:
            self.proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.port = 0
        for _ in range(150):
            text = self.output()
            if "listening on " in text and text.index("listening on ") < text.rfind("\n"):
                self.port = int(text.split("listening on ")[1].split()[0])
                return
            time.sleep(0.1)
        raise AssertionError("the simulator did not start: " + self.output())

    def output(self):
        with open(self.log) as f:
            return f.read()

    def wait(self, seconds=30):
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class ServedCase(unittest.TestCase):
    """A configuration folder whose host list names the simulator."""

    def setUp(self):
        self.assertTrue(os.path.exists(PROGRAM), PROGRAM)
        self.folder = tempfile.mkdtemp(prefix="korvex-py-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.sim = None
        self.k = None

    def tearDown(self):
        if self.k is not None:
            self.k.quit()
        if self.sim is not None:
            self.sim.stop()

    def start(self, once=True, sim=True):
        if sim:
            self.sim = Sim(self.folder, once)
        with open(os.path.join(self.folder, "korvex.ini"), "w") as ini:
            ini.write("[Options]\nSplash=0\nListenAddress=127.0.0.1\nPort=%d\n" % free_port())
            if sim:
                ini.write("[Hosts]\nH00=127.0.0.1\nProtocol00=Telnet\nTelnetPort00=%d\n" % self.sim.port)
        self.stderr = open(os.path.join(self.folder, "stderr.txt"), "w")
        self.addCleanup(self.stderr.close)
        self.k = Korvex(program=PROGRAM, env=dict(os.environ, KORVEX=self.folder), stderr=self.stderr)
        return self.k

    def to_first_form(self):
        s = self.k.open("127.0.0.1")
        s.wait(text="$ ")
        s.keys("zendra order\\n")
        s.wait(text="Type a choice")
        s.wait(input=True)
        return s

    def field(self, s, index):
        return next(f for f in s.fields() if f["index"] == index)


class OrderTransaction(ServedCase):
    def test_the_order_from_the_menu_to_203_with_every_reply_checked(self):
        self.start()
        s = self.to_first_form()
        self.assertEqual(s.screen()["mode"], "forms")
        s.fill({1: "1"})
        s.transmit()
        s.wait(text="Move to a customer")
        s.wait(input=True)
        s.keys("\\t\\X")
        s.wait(text="Type the order")
        s.wait(input=True)
        fields = s.fields()
        self.assertEqual([f["kind"] for f in fields[:5]], ["alphabetic", "any", "numeric", "masked", "masked"])
        self.assertEqual(fields[0]["value"], "BOLT AND NUT CO     ")
        self.assertTrue(fields[0]["protected"])
        s.fill({2: "A100", 3: "12", 4: "12.50", 5: "123126"})
        s.transmit()
        s.wait(text="Confirm the order")
        s.wait(input=True)
        self.assertEqual(self.field(s, 1)["value"], "       $162.00")
        s.fill({2: "Y"})
        s.transmit()
        s.wait(text="Order accepted")
        s.wait(input=True)
        s.transmit("F3")
        s.wait(text="booked for")
        s.wait(input=True)
        rows = s.screen()["rows"]
        self.assertTrue(any("Order of $162.00 booked for BOLT AND NUT CO" in r for r in rows), rows)
        s.fill({1: "9"})
        s.transmit()
        self.assertEqual(s.wait(regex="transaction order: [a-z]+"), "transaction order: ok")
        self.assertEqual(s.wait(mode="unix"), None)
        self.assertEqual(s.fields(), [])
        self.assertEqual(self.sim.wait(), 0, self.sim.output())

    def test_screen_rows_keep_their_blanks_and_the_cursor_counts_from_one(self):
        self.start()
        s = self.to_first_form()
        screen = s.screen()
        self.assertEqual(len(screen["rows"]), 24)
        self.assertTrue(all(len(r) == 80 for r in screen["rows"]), screen["rows"])
        choice = self.field(s, 1)
        self.assertEqual(screen["cursor"], [choice["row"], choice["column"]])


class Refusals(ServedCase):
    def test_letters_in_a_numeric_field_are_refused_with_the_forms_message(self):
        self.start()
        s = self.to_first_form()
        s.fill({1: "1"})
        s.transmit()
        s.wait(text="Move to a customer")
        s.wait(input=True)
        s.keys("\\t\\X")
        s.wait(text="Type the order")
        s.wait(input=True)
        with self.assertRaises(KorvexError) as caught:
            s.fill({2: "A100", 3: "1x2"})
        self.assertEqual(caught.exception.code, REFUSED)
        self.assertEqual(caught.exception.refused, [{"index": 3, "message": "Not DIGIT!"}])
        # The accepted value stands, the refused one as the form left it.
        self.assertEqual(self.field(s, 2)["value"], "A100__")
        self.assertEqual(self.field(s, 3)["value"], "1____")
        # A protected field and a field the form does not have are refused too,
        # and so is a value longer than its field (the editor would cut it).
        with self.assertRaises(KorvexError) as caught:
            s.fill({1: "X", 99: "1", 2: "A1000000"})
        self.assertEqual([r["index"] for r in caught.exception.refused], [1, 99, 2])
        self.assertEqual(caught.exception.refused[2]["message"], "Longer than the field (6)")
        self.assertEqual(self.field(s, 2)["value"], "A100__")
        # The same field filled again is erased first (it is reformatted
        # once the cursor leaves it).
        s.fill({3: "12"})
        self.assertEqual(self.field(s, 3)["value"], "12___")
        s.fill({4: "1.5"})
        self.assertEqual(self.field(s, 3)["value"], "00012")

    def test_fill_on_a_character_screen_is_refused(self):
        self.start()
        s = self.k.open("127.0.0.1")
        s.wait(text="$ ")
        with self.assertRaises(KorvexError) as caught:
            s.fill({1: "1"})
        self.assertEqual(caught.exception.code, REFUSED)


class Waits(ServedCase):
    def test_a_time_out_is_answered_and_the_session_stays_usable(self):
        self.start()
        s = self.k.open("127.0.0.1")
        s.wait(text="$ ")
        started = time.monotonic()
        with self.assertRaises(KorvexError) as caught:
            s.wait(text="never shown", timeout=0.5)
        self.assertEqual(caught.exception.code, TIMEOUT)
        self.assertGreaterEqual(time.monotonic() - started, 0.5)
        with self.assertRaises(KorvexError) as caught:
            s.wait(input=True, timeout=0.2)
        self.assertEqual(caught.exception.code, TIMEOUT)
        s.keys("echo served\\n")
        self.assertEqual(s.wait(regex="^served"), "served")
        self.assertEqual(s.wait(text="$ "), "$ ")
        # A wait names exactly one condition.
        for bad in ({}, {"text": "a", "regex": "b"}, {"input": False}, {"mode": "block"}, {"regex": "("},
                    {"text": "x", "timeout": -1}):
            with self.assertRaises(KorvexError) as caught:
                self.k.request("wait", session=s.number, **bad)
            self.assertEqual(caught.exception.code, BAD_REQUEST, bad)

    def test_close_ends_the_session_without_a_closed_event(self):
        self.start(once=False)
        a = self.k.open("127.0.0.1")
        b = self.k.open("127.0.0.1")
        a.wait(text="$ ")
        a.close()
        self.assertEqual([x["session"] for x in self.k.sessions()], [b.number])
        with self.assertRaises(KorvexError) as caught:
            a.screen()
        self.assertEqual(caught.exception.code, NO_SESSION)
        with self.assertRaises(KorvexError) as caught:
            a.close()
        self.assertEqual(caught.exception.code, NO_SESSION)
        self.assertEqual([e for e in self.k.events if e["event"] == "closed"], [])
        # Its number is free again.
        self.assertEqual(self.k.open("127.0.0.1").number, a.number)

    def test_a_wait_answers_while_another_session_keeps_running(self):
        self.start(once=False)
        a = self.k.open("127.0.0.1")
        b = self.k.open("127.0.0.1")
        self.assertNotEqual(a.number, b.number)
        a.wait(text="$ ")
        b.wait(text="$ ")
        b.keys("echo other\\n")
        # b's output reaches its screen while the client waits on a.
        with self.assertRaises(KorvexError):
            a.wait(text="never shown", timeout=0.5)
        self.assertEqual(b.wait(text="other", timeout=0), "other")
        self.assertEqual([x["session"] for x in self.k.sessions()], [a.number, b.number])


class Errors(ServedCase):
    def raw(self, line):
        """Sends a line as it is; the next answer."""
        self.k._out.write(line + b"\n")
        self.k._out.flush()
        while True:
            answer = json.loads(self.k._in.readline())
            if "event" not in answer:
                return answer

    def test_no_such_session(self):
        self.start(sim=False)
        for number in (1, 8, 9, 0, -1):
            with self.assertRaises(KorvexError) as caught:
                self.k.session(number).screen()
            self.assertEqual(caught.exception.code, NO_SESSION, number)

    def test_bad_requests_are_answered_and_the_program_goes_on(self):
        self.start(sim=False)
        cases = [
            (b"garbage", None),
            (b'{"id": 7}', 7),
            (b'{"id": "x", "cmd": "launch"}', "x"),
            (b'{"id": [1, {"a": null}], "cmd": 42}', [1, {"a": None}]),
            (b'[1, 2]', None),
            (b'{"id": 3, "cmd": "screen", "session": "one"}', 3),
            (b'{"id": 5, "cmd": "open"}', 5),
            (b'{"id": 6, "cmd": "open", "host": "h", "port": 70000}', 6),
            (b'{"id": 8, "cmd": "open", "host": "h", "protocol": "ftp"}', 8),
            (b'{"id": 9, "cmd": "screen"' + b"\xff" + b'}', None),
            (b"[" * 100 + b"]" * 100, None),
        ]
        for line, ident in cases:
            answer = self.raw(line)
            self.assertEqual(answer["code"], BAD_REQUEST, (line, answer))
            self.assertFalse(answer["ok"])
            self.assertEqual(answer["id"], ident, line)
        self.assertEqual(self.k.sessions(), [])

    def test_a_line_longer_than_the_limit_is_refused_and_the_next_is_served(self):
        self.start(sim=False)
        answer = self.raw(b'{"id": 1, "cmd": "sessions", "pad": "' + b"x" * (300 * 1024) + b'"}')
        self.assertEqual(answer["code"], BAD_REQUEST)
        self.assertIn("longer", answer["error"])
        self.assertEqual(self.k.sessions(), [])

    def test_connection_failed(self):
        self.start(sim=False)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]   # bound, not listening: refused
            with self.assertRaises(KorvexError) as caught:
                self.k.open("127.0.0.1", protocol="telnet", port=port)
        self.assertEqual(caught.exception.code, CONNECTION_FAILED)
        self.assertIn("Cannot connect", caught.exception.text)
        self.assertTrue(any(e["event"] == "message" for e in self.k.events), self.k.events)
        self.assertEqual(self.k.sessions(), [])


class HostCloses(ServedCase):
    def test_a_host_that_closes_mid_form_gives_the_event_and_code_2_after(self):
        self.start()
        s = self.to_first_form()
        self.sim.stop()   # both the host connection and the forms channel go
        for _ in range(100):
            if not self.k.sessions():
                break
            time.sleep(0.1)
        self.assertIn({"event": "closed", "session": s.number}, self.k.events)
        with self.assertRaises(KorvexError) as caught:
            s.screen()
        self.assertEqual(caught.exception.code, NO_SESSION)
        with self.assertRaises(KorvexError) as caught:
            s.wait(closed=True)
        self.assertEqual(caught.exception.code, NO_SESSION)


    def test_a_pending_wait_for_the_close_is_answered_when_the_host_goes(self):
        self.start()
        s = self.to_first_form()
        threading.Timer(0.5, self.sim.stop).start()
        s.wait(closed=True, timeout=20)
        self.assertIn({"event": "closed", "session": s.number}, self.k.events)
        self.assertEqual(self.k.sessions(), [])


class HostileHost(ServedCase):
    """A host of the test's own that sends what it likes."""

    def serve_once(self, data):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.addCleanup(listener.close)

        def run():
            conn, _ = listener.accept()
            with conn:
                conn.sendall(data)
                conn.settimeout(5)
                try:
                    while conn.recv(1024):
                        pass
                except OSError:
                    pass

        threading.Thread(target=run, daemon=True).start()
        return listener.getsockname()[1]

    def test_screen_bytes_come_as_the_renderer_shows_them(self):
        self.start(sim=False)
        port = self.serve_once(b"price \x80 5, caf\xe9, \x93quoted\x94 end")
        s = self.k.open("127.0.0.1", protocol="telnet", port=port)
        self.assertEqual(s.wait(text="caf\u00e9"), "caf\u00e9")
        row = s.screen()["rows"][0]
        self.assertTrue(row.startswith("price \u20ac 5, caf\u00e9, \u201cquoted\u201d end"), row)
        self.assertEqual(self.k.sessions()[0]["protocol"], "telnet")


class Socket(unittest.TestCase):
    def test_the_socket_is_private_serves_one_client_and_goes_at_the_end(self):
        folder = tempfile.mkdtemp(prefix="korvex-py-sock-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "korvex.ini"), "w") as ini:
            ini.write("[Options]\nSplash=0\nListenAddress=127.0.0.1\nPort=%d\n" % free_port())
        path = os.path.join(folder, "korvex.sock")
        env = dict(os.environ, KORVEX=folder)
        # A file that is not a socket is left alone.
        with open(path, "w") as f:
            f.write("mine")
        refused = subprocess.run([PROGRAM, "--headless", "--serve-socket", path], env=env,
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertNotEqual(refused.returncode, 0)
        with open(path) as f:
            self.assertEqual(f.read(), "mine")
        os.unlink(path)
        proc = subprocess.Popen([PROGRAM, "--headless", "--serve-socket", path], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                if os.path.exists(path):
                    break
                time.sleep(0.1)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
            first = Korvex(socket=path)
            self.assertEqual(first.sessions(), [])
            with socket.socket(socket.AF_UNIX) as second:
                second.connect(path)
                second.settimeout(10)
                answer = json.loads(second.makefile("rb").readline())
                self.assertEqual(answer["code"], BAD_REQUEST)
            self.assertEqual(first.sessions(), [])
            first.close()
            # The next client is served once the first has gone.
            for _ in range(100):
                again = Korvex(socket=path)
                try:
                    again.sessions()
                    break
                except (KorvexError, BrokenPipeError, ConnectionResetError) as e:
                    # Refused while the first is still served: told so, or
                    # closed before the request was written whole.
                    if isinstance(e, KorvexError):
                        self.assertEqual(e.code, BAD_REQUEST)
                    try:
                        again.close()
                    except OSError:
                        pass
                    time.sleep(0.05)
            again.quit()
            self.assertEqual(proc.wait(timeout=30), 0)
            self.assertFalse(os.path.exists(path))
            self.assertEqual(proc.stdout.read(), b"")
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            proc.stdout.close()


class Windowed(ServedCase):
    def test_a_windowed_program_serves_its_visible_session_on_the_socket(self):
        self.sim = Sim(self.folder, once=False)
        with open(os.path.join(self.folder, "korvex.ini"), "w") as ini:
            ini.write("[Options]\nSplash=0\nListenAddress=127.0.0.1\nPort=%d\n" % free_port())
            ini.write("[Hosts]\nH00=127.0.0.1\nProtocol00=Telnet\nTelnetPort00=%d\n" % self.sim.port)
        path = os.path.join(self.folder, "korvex.sock")
        env = dict(os.environ, KORVEX=self.folder, QT_QPA_PLATFORM="offscreen")
        # The session the command line names is the one the client drives.
        proc = subprocess.Popen([PROGRAM, "--serve-socket", path, "127.0.0.1"], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                if os.path.exists(path):
                    break
                time.sleep(0.1)
            k = Korvex(socket=path)
            self.assertEqual([s["session"] for s in k.sessions()], [1])
            s = k.session(1)
            s.wait(text="$ ")
            s.keys("echo windowed\n")
            self.assertEqual(s.wait(regex="^windowed"), "windowed")
            k.quit()
            self.assertEqual(proc.wait(timeout=30), 0)
            self.assertFalse(os.path.exists(path))
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()

    def test_a_pattern_matches_display_bytes_whatever_the_locale(self):
        # The windowed program runs in the user's locale (UTF-8 here); a
        # screen byte above 0x7F is still one character to a pattern.
        port = HostileHost.serve_once(self, b"price \x80 5, caf\xe9, end\r\n")
        with open(os.path.join(self.folder, "korvex.ini"), "w") as ini:
            ini.write("[Options]\nSplash=0\nListenAddress=127.0.0.1\nPort=%d\n" % free_port())
        path = os.path.join(self.folder, "korvex.sock")
        env = dict(os.environ, KORVEX=self.folder, QT_QPA_PLATFORM="offscreen", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        proc = subprocess.Popen([PROGRAM, "--serve-socket", path, "--protocol", "telnet", "--port", str(port),
                                 "127.0.0.1"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                if os.path.exists(path):
                    break
                time.sleep(0.1)
            k = Korvex(socket=path)
            s = k.session(1)
            s.wait(text="end")
            self.assertEqual(s.wait(regex="caf., end"), "caf\u00e9, end")
            self.assertEqual(s.wait(regex="price . [0-9]"), "price \u20ac 5")
            self.assertEqual(s.wait(regex="caf\u00e9"), "caf\u00e9")
            k.quit()
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()


if __name__ == "__main__":
    unittest.main()

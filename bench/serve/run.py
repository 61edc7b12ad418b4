#!/usr/bin/env python3
"""Served requests against one-shot runs, in one run.

Starts the host simulator and brings one session of `korvex --headless
--serve` to the order entry form (24 x 80, eight fields), then times
`screen` and `fields` requests on it, one at a time (each answer read
before the next request goes) and pipelined (all sent, then all read).
Beside it, the same screen and fields by starting `korvex --headless`
once per request, as a script without --serve must: log in, walk to the
same form, write --screen and --fields, exit.

    bench/serve/run.py [BUILD] [--requests N] [--runs N]

BUILD is the build folder (default build). Prints the figures and the
machine's load averages before and after.
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "python"))
from korvex import Korvex  # noqa: E402

SIM = os.path.join(SOURCE, "tools", "zendra-sim")
STEPS = [("Type a choice", "1\\X"), ("Move to a customer", "\\t\\X"), ("Type the order", None)]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--requests", type=int, default=4000)
    ap.add_argument("--runs", type=int, default=10)
    a = ap.parse_args()
    program = os.path.join(os.path.abspath(a.build), "bin", "korvex")
    folder = tempfile.mkdtemp(prefix="korvex-bench-serve-")
    sim_log = open(os.path.join(folder, "sim.log"), "w")
    sim = subprocess.Popen([sys.executable, "-u", os.path.join(SIM, "zendra_sim.py"), "--port", "0",
                            "--library", os.path.join(SIM, "examples", "library"),
                            "--scripts", os.path.join(SIM, "examples", "scripts"), "--timeout", "60"],
                           stdout=sim_log, stderr=subprocess.STDOUT)
    try:
        port = 0
        for _ in range(100):
            text = open(sim_log.name).read()
            if "listening on " in text and "\n" in text.split("listening on ")[1]:
                port = int(text.split("listening on ")[1].split()[0])
                break
            time.sleep(0.1)
        if not port:
            sys.exit("the simulator did not start")
        with open(os.path.join(folder, "korvex.ini"), "w") as ini:
            ini.write("[Options]\nSplash=0\nListenAddress=127.0.0.1\nPort=%d\n" % free_port())
            ini.write("[Hosts]\nH00=127.0.0.1\nProtocol00=Telnet\nTelnetPort00=%d\n" % port)
        env = dict(os.environ, KORVEX=folder)
        print("load before:", load())

        # Served: one program, one session at the form.
        k = Korvex(program=program, env=env, stderr=subprocess.DEVNULL)
        s = k.open("127.0.0.1")
        s.wait(text="$ ")
        s.keys("zendra order\\n")
        for text, keys in STEPS:
            s.wait(text=text)
            s.wait(input=True)
            if keys:
                s.keys(keys)
        assert len(s.screen()["rows"]) == 24 and len(s.fields()) == 8
        n = a.requests
        t0 = time.perf_counter()
        for i in range(n):
            s.screen() if i % 2 == 0 else s.fields()
        one = time.perf_counter() - t0
        lines = b"".join(json.dumps({"id": i, "cmd": "screen" if i % 2 == 0 else "fields", "session": s.number})
                         .encode() + b"\n" for i in range(n))
        # The program reads no more requests while its answers wait unread:
        # the requests go from a thread of their own.
        def send():
            k._out.write(lines)
            k._out.flush()
        writer = threading.Thread(target=send)
        t0 = time.perf_counter()
        writer.start()
        got = 0
        while got < n:
            answer = json.loads(k._in.readline())
            if "id" in answer:
                assert answer["ok"] and answer["id"] == got, answer
                got += 1
        piped = time.perf_counter() - t0
        writer.join()
        k.quit()

        # One-shot: a program per screen and fields.
        args = [program, "--headless", "--timeout", "20", "--keys", "zendra order\\n"]
        for text, keys in STEPS:
            args += ["--wait", text]
            if keys:
                args += ["--keys", keys]
        args += ["--screen", os.path.join(folder, "screen.txt"), "--fields", os.path.join(folder, "fields.json"),
                 "127.0.0.1"]
        times = []
        for _ in range(a.runs):
            t0 = time.perf_counter()
            rc = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode
            times.append(time.perf_counter() - t0)
            if rc != 0:
                sys.exit("a one-shot run failed: %d" % rc)
            assert len(json.load(open(os.path.join(folder, "fields.json")))) == 8
        times.sort()
        median = times[len(times) // 2]
        print("load after:", load())
        print("requests on one session, screen and fields alternating: %d" % n)
        print("  --serve, one at a time: %8.0f requests/s (%.1f us each)" % (n / one, one / n * 1e6))
        print("  --serve, pipelined:     %8.0f requests/s (%.1f us each)" % (n / piped, piped / n * 1e6))
        print("one-shot korvex --headless --screen --fields, %d runs: median %.3f s, min %.3f s, max %.3f s"
              % (a.runs, median, times[0], times[-1]))
        print("  as requests (a run answers screen and fields): %.1f requests/s" % (2 / median))
        print("  --serve one at a time is %.0f x the one-shot rate" % ((n / one) / (2 / median)))
    finally:
        sim.kill()
        sim.wait()
        sim_log.close()
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()

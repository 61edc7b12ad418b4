#!/usr/bin/env python3
"""A hostile host for trying a workstation by hand: it calls back on the
listening port as a new session ("0000"), sends a forms output request and
then stalls the format fetch the workstation makes:

  never    never answers (the workstation ends the channel at its time limit)
  half     answers half of the reply frame, then nothing
  late     answers each format SECONDS late and asks for the next at once

    staller.py PORT MODE [SECONDS] [ROUNDS]

Prints what happens with the time since the start."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "zendra-sim"))
import forms  # noqa: E402
import mcs  # noqa: E402
import zenbuf  # noqa: E402

start = time.monotonic()


def say(text):
    print("%7.2f s  %s" % (time.monotonic() - start, text), flush=True)


def format_reply(name):
    fmt = bytearray(48)
    fmt[12:20] = b"ZEN$Y$  "
    fmt[20:28] = name.ljust(8)[:8]
    fmt += b"\x1beSTALLED HOST"
    buf = zenbuf.ZenBuf(199).add_short(0).add_short(len(fmt)).add_string(bytes(fmt))
    return buf.pack()


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    late = float(sys.argv[3]) if len(sys.argv) > 3 else 25.0
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    ch = mcs.Channel(timeout=120.0)
    ch.connect("127.0.0.1", port)
    say("called back: session %d" % ch.handshake("0000"))
    for i in range(rounds if mode == "late" else 1):
        name = b"STALL%d" % i
        ch.send(forms.forms_request(21, fmt=name, text=b"HELLO"))
        asked = ch.recv()
        say("the workstation asks: %s" % asked.describe())
        if mode == "never":
            say("not answering")
        elif mode == "half":
            body = ch.coder.compress(format_reply(name))
            frame = len(body).to_bytes(2, "big") + body
            ch.send_raw(frame[:len(frame) // 2])
            say("sent %d of %d bytes" % (len(frame) // 2, len(frame)))
        else:
            time.sleep(late)
            ch.send_message(format_reply(name))
            say("answered %gs late; reply: %s" % (late, ch.recv().describe()))
            continue
        try:
            while ch.sock.recv(4096):
                pass
        except OSError:
            pass
        say("the workstation ended the channel")
        return
    ch.send(zenbuf.ZenBuf(203))
    say("ended: %s" % ch.recv().describe())


if __name__ == "__main__":
    main()

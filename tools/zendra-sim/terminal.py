"""The host side as a Zendra host runs it inside a login session: started
at the shell prompt (over telnet, rlogin or SSH) like `zendratcp`, it asks
for the call-back address on its own terminal ("\\e$OPEN"), reads the
workstation's "$ACK" reply from it, calls back the address and port the
reply names from the host (for an SSH session with call-backs through SSH:
the host's loopback, where the SSH server forwards the connection) and runs
the transaction script. What the script writes on HostIO goes to the
terminal."""

import os
import select
import socket
import termios
import time
import tty as tty_mod

import mcs
import script as script_mod
from server import OPEN_REQUEST, ACK_REPLY


def read_ack(fd, timeout):
    """The "$ACK" reply typed back on the terminal: (address, port,
    session)."""
    data = b""
    deadline = time.monotonic() + timeout
    while True:
        m = ACK_REPLY.search(data)
        if m:
            break
        left = deadline - time.monotonic()
        if left <= 0:
            raise mcs.ChannelError("no $ACK reply to $OPEN")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 256)
            if not chunk:
                raise mcs.ChannelError("terminal closed before the $ACK")
            data += chunk
    addr = socket.inet_ntoa(bytes.fromhex(m.group(1).decode()))
    return addr, int(m.group(2), 16), int(m.group(3), 16)


def run(cfg, name, tag=None, result=None, infd=0, outfd=1):
    """One transaction from the terminal; True when it went through."""
    path = cfg.script_path(name)
    if path is None:
        os.write(outfd, ("zendra: no transaction %s\r\n" % name).encode())
        return False
    steps = script_mod.load(path)
    saved = termios.tcgetattr(infd) if os.isatty(infd) else None
    chan = mcs.Channel(cfg.trace, compress=cfg.compress, leader=cfg.leader,
                       timeout=cfg.timeout, log=cfg.say)
    ok, why = False, ""
    try:
        if saved is not None:
            tty_mod.setraw(infd)
        os.write(outfd, OPEN_REQUEST)
        addr, port, session = read_ack(infd, cfg.timeout)
        cfg.say("$ACK: call back %s:%d session %d" % (addr, port, session))
        if port == 0:
            raise mcs.ChannelError("the workstation takes no call-back")
        chan.connect(addr, port)
        chan.handshake(tag or "%04x" % session)
        cfg.say("session %d screen %dx%d" % (chan.session, chan.rows,
                                             chan.cols))
        script_mod.Runner(chan, cfg.library,
                          tty=lambda data: os.write(outfd, data),
                          log=cfg.say).run(steps)
        ok = True
    except (script_mod.ScriptError, mcs.ChannelError, OSError) as e:
        why = str(e)
    finally:
        chan.close()
        if saved is not None:
            termios.tcsetattr(infd, termios.TCSADRAIN, saved)
    cfg.result(name, ok, why)
    if result:
        with open(result, "a") as f:
            f.write("transaction %s: %s\n" % (name, "ok" if ok else
                                                "FAILED: " + why))
    os.write(outfd, ("\r\ntransaction %s: %s\r\n"
                     % (name, "ok" if ok else "FAILED")).encode())
    return ok

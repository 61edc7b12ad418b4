#!/usr/bin/env bash
# Typing latency as users feel it, korvex beside PuTTY and xterm in one run
# under one Xvfb server: the time from a key press (XTest) to the first
# change of the window's pixels (DAMAGE), measured by bench/latency/keylat.c,
# with `cat` echoing on a loopback telnet host (inetutils telnetd).
#  - idle: the program with its one session;
#  - flood: the same with seven other sessions (korvex: in the same program,
#    all maximised, the measured one on top; PuTTY and xterm: seven other
#    windows) each receiving a steady flood of mixed terminal output.
#
# Usage: bench/latency/run.sh [BUILD_DIR]     (default: build)
# Environment: KEYS (measured keys per run, default 200), RATE (bytes a
# second into each flooded session, default 100000), OUT (also write the
# table to this file).
# Needs: Xvfb, putty, xterm, xdotool, inetutils-telnetd, libxtst-dev,
# libxdamage-dev (scripts/setup.sh installs them).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build}
KORVEX_BIN=${KORVEX_BIN:-$BUILD/bin/korvex}
KEYS=${KEYS:-200}
RATE=${RATE:-100000}
OTHERS=7

for tool in Xvfb putty xterm xdotool python3 cc; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool not found (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -x "$KORVEX_BIN" ] || { echo "run.sh: $KORVEX_BIN not built" >&2; exit 1; }

TMP=$(mktemp -d /tmp/kvx-latency.XXXXXX)
PIDS=()
# shellcheck source=../e2e/lib.sh
source "$ROOT/bench/e2e/lib.sh"
trap cleanup EXIT

cc -O2 -o "$TMP/keylat" "$ROOT/bench/latency/keylat.c" -lX11 -lXtst -lXdamage

# ---- the display and the hosts ----
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$TMP/display" 2>"$TMP/xvfb.log" &
PIDS+=($!)
wait_file "$TMP/display"
export DISPLAY=":$(cat "$TMP/display")"
export QT_QPA_PLATFORM=xcb

printf '#!/bin/sh\nexec /bin/cat\n' >"$TMP/cat-login"
chmod +x "$TMP/cat-login"
python3 -u "$ROOT/scripts/test-servers/inetd.py" --port 0 --log "$TMP/telnetd.log" -- \
    /usr/sbin/telnetd --no-hostinfo --exec-login="$TMP/cat-login" >"$TMP/cat.out" &
PIDS+=($!)
for _ in $(seq 100); do grep -q '^port ' "$TMP/cat.out" 2>/dev/null && break; sleep 0.05; done
CAT_PORT=$(awk '/^port /{print $2}' "$TMP/cat.out")
[ -n "$CAT_PORT" ] || { echo "run.sh: the telnet host did not start" >&2; exit 1; }

python3 "$ROOT/bench/e2e/flood_host.py" --mode steady --rate "$RATE" --size 1048576 \
    --port-file "$TMP/flood.port" >/dev/null &
PIDS+=($!)
wait_file "$TMP/flood.port"
FLOOD_PORT=$(cat "$TMP/flood.port")

mkdir -p "$TMP/kvx" "$TMP/putty-home/.putty/sessions"
cat >"$TMP/kvx/korvex.ini" <<EOF
[Options]
Splash=0
Port=$(free_port)
[Fonts]
MaximizeChildren=YES
[Hosts]
H00=127.0.0.1
Protocol00=Telnet
TelnetPort00=$FLOOD_PORT
H01=localhost
Protocol01=Telnet
TelnetPort01=$CAT_PORT
DefaultUserID=bench
EOF
printf 'CloseOnExit\\0\\\n' >"$TMP/putty-home/.putty/sessions/Default%20Settings"

# The window a process shows (the first visible one).
window_of() { timeout 20 xdotool search --sync --onlyvisible --pid "$1" | head -1; }

# measure NAME WINDOW: runs the probe into $TMP/NAME.us
measure() {
    xdotool windowraise "$2" windowfocus --sync "$2" 2>/dev/null || true
    sleep 1
    "$TMP/keylat" "$2" "$KEYS" 10 >"$TMP/$1.us"
}

# ---- idle ----
KORVEX="$TMP/kvx" "$KORVEX_BIN" localhost &
KPID=$!; PIDS+=($KPID)
wait_established "$CAT_PORT" 1
measure korvex-idle "$(window_of "$KPID")"
stop_pid "$KPID"

HOME=$TMP/putty-home putty -telnet -P "$CAT_PORT" 127.0.0.1 &
PPID_=$!; PIDS+=($PPID_)
wait_established "$CAT_PORT" 1
measure putty-idle "$(window_of "$PPID_")"
stop_pid "$PPID_"

xterm -e telnet 127.0.0.1 "$CAT_PORT" &
XPID=$!; PIDS+=($XPID)
wait_established "$CAT_PORT" 1
measure xterm-idle "$(window_of "$XPID")"
stop_pid "$XPID"

# ---- flood ----
# korvex: the measured session first, then seven flooded ones through
# File, "Open Session...", Enter (the first host, the flood host); all
# maximised, so Ctrl+F6 brings the measured one back on top.
KORVEX="$TMP/kvx" "$KORVEX_BIN" localhost &
KPID=$!; PIDS+=($KPID)
wait_established "$CAT_PORT" 1
FRAME=$(window_of "$KPID")
for n in $(seq 1 "$OTHERS"); do
    open_session "$FRAME" "$KPID"
    wait_established "$FLOOD_PORT" "$n"
done
# Back to the measured session: it is the one whose window stays still.
for _ in $(seq 8); do
    xdotool windowfocus --sync "$FRAME" key ctrl+F6
    sleep 1
    if "$TMP/keylat" "$FRAME" 3 0 >"$TMP/probe.us" 2>/dev/null && ! grep -q lost "$TMP/probe.us"; then break; fi
done
measure korvex-flood "$FRAME"
stop_pid "$KPID"

FLOODERS=()
for n in $(seq 1 "$OTHERS"); do
    HOME=$TMP/putty-home putty -telnet -P "$FLOOD_PORT" 127.0.0.1 &
    FLOODERS+=($!); PIDS+=($!)
done
wait_established "$FLOOD_PORT" "$OTHERS"
HOME=$TMP/putty-home putty -telnet -P "$CAT_PORT" 127.0.0.1 &
PPID_=$!; PIDS+=($PPID_)
wait_established "$CAT_PORT" 1
measure putty-flood "$(window_of "$PPID_")"
stop_pid "$PPID_"
for p in "${FLOODERS[@]}"; do stop_pid "$p"; done

FLOODERS=()
for n in $(seq 1 "$OTHERS"); do
    xterm -e telnet 127.0.0.1 "$FLOOD_PORT" &
    FLOODERS+=($!); PIDS+=($!)
done
wait_established "$FLOOD_PORT" "$OTHERS"
xterm -e telnet 127.0.0.1 "$CAT_PORT" &
XPID=$!; PIDS+=($XPID)
wait_established "$CAT_PORT" 1
measure xterm-flood "$(window_of "$XPID")"
stop_pid "$XPID"
for p in "${FLOODERS[@]}"; do stop_pid "$p"; done

# ---- results ----
python3 - "$TMP" "$KEYS" "$RATE" "$OTHERS" <<'EOF' | tee "${OUT:-/dev/null}"
import statistics, sys
d, keys, rate, others = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
print("Key press to first changed pixel, %d keys each (after 10 unmeasured):" % keys)
print()
print("| Program | Load | Median | p99 | Lost |")
print("|---|---|---|---|---|")
for load in ("idle", "flood"):
    for prog in ("korvex", "putty", "xterm"):
        rows = open("%s/%s-%s.us" % (d, prog, load)).read().split()
        us = sorted(int(x) for x in rows if x != "lost")
        lost = sum(1 for x in rows if x == "lost")
        if not us:
            print("| %s | %s | - | - | %d |" % (prog, load, lost))
            continue
        p99 = us[min(len(us) - 1, int(len(us) * 0.99))]
        name = load if load == "idle" else "%d others at %d B/s" % (others, rate)
        print("| %s | %s | %.2f ms | %.2f ms | %d |" % (prog, name, statistics.median(us) / 1000, p99 / 1000, lost))
EOF

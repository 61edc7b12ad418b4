# Shell helpers shared by the windowed benchmarks (bench/e2e, bench/latency).
# The caller sets TMP (a scratch folder) and PIDS (processes to stop, in
# start order) before it installs the trap: trap cleanup EXIT.

stop_pid() {  # stop_pid PID: SIGTERM, then SIGKILL after 5 s
    kill "$1" 2>/dev/null || return 0
    for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null || true
}
cleanup() {
    # Newest first, so that the clients go before their display and hosts.
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do stop_pid "${PIDS[i]}"; done
    rm -rf "$TMP"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_file() {  # wait_file FILE: until FILE exists and is not empty (10 s)
    for _ in $(seq 200); do [ -s "$1" ] && return 0; sleep 0.05; done
    echo "run.sh: timed out waiting for $1" >&2; exit 1
}

# Connections established to a local port.
established() { ss -Htn state established "( sport = :$1 )" | wc -l; }

wait_established() {  # wait_established PORT COUNT (30 s)
    for _ in $(seq 600); do [ "$(established "$1")" -ge "$2" ] && return 0; sleep 0.05; done
    echo "run.sh: only $(established "$1") of $2 connections to port $1" >&2; exit 1
}

# open_session FRAME PID: one more korvex session as a user opens it: File,
# "Open Session...", then Enter in the "Open Session" box (the first host is
# selected). The mouse drives the menu: without a window manager the
# keyboard focus is not reliably the frame's.
open_session() {
    local frame=$1 pid=$2 menu dlg
    for _ in $(seq 10); do
        xdotool mousemove --window "$frame" 15 10 click 1
        sleep 0.5
        menu=$(xdotool search --onlyvisible --pid "$pid" | grep -vx "$frame" | head -1 || true)
        [ -n "$menu" ] && xdotool mousemove --window "$menu" 40 12 click 1
        dlg=$(timeout 3 xdotool search --sync --onlyvisible --name '^Open Session$' | head -1 || true)
        if [ -n "$dlg" ]; then
            xdotool mousemove --window "$dlg" 20 20 key Return
            return 0
        fi
        xdotool key Escape
    done
    echo "run.sh: no Open Session box" >&2; exit 1
}

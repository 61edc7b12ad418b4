#!/usr/bin/env bash
# Korvex with a session to the Zendra host simulator (tools/zendra-sim) on
# loopback, which this script starts: a telnet login to a small shell that
# runs no programs, and the order-entry transaction behind `zendra order`.
# With a display the window stays until you close it; type `zendra order`
# at the "$ " prompt. Without one it runs on Qt's offscreen platform, goes
# through the whole transaction with scripted keys and writes
# build/demo/screen.png and build/demo/screen.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${KVX_SKIP_SETUP:-0}" = 1 ] || scripts/setup.sh
build=${KVX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$(nproc)" --target korvex

demo=$build/demo
sim=tools/zendra-sim
rm -rf "$demo"
mkdir -p "$demo/cfg"
python3 -u "$sim/zendra_sim.py" --host 127.0.0.1 --port 0 \
  --library "$sim/examples/library" --scripts "$sim/examples/scripts" \
  --timeout 600 >"$demo/sim.log" 2>&1 &
host_pid=$!
trap 'kill "$host_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  grep -q '^listening on ' "$demo/sim.log" 2>/dev/null && break
  sleep 0.1
done
port=$(awk '/^listening on /{print $3}' "$demo/sim.log")
[ -n "$port" ] || { echo "demo: the host simulator did not start" >&2; cat "$demo/sim.log" >&2; exit 1; }
# The call-back port, free on loopback; call-backs are taken from this
# machine only.
callback=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

cat >"$demo/cfg/korvex.ini" <<INI
[Options]
Splash=1
Protocol=Telnet
Port=$callback
ListenAddress=127.0.0.1
[Hosts]
H00=127.0.0.1
Protocol00=Telnet
TelnetPort00=$port
ZendraHost00=ON
INI
export KORVEX="$(cd "$demo/cfg" && pwd)"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: at the \"\$ \" prompt type: zendra order"
  "$build/bin/korvex" 127.0.0.1
else
  # The operator's part of the transaction: menu choice 1, the second
  # customer of the list, an order of 12 at 12.50 shipped 12/31/26, Y to
  # confirm, F3 back to the menu, 9 to sign off.
  QT_QPA_PLATFORM=offscreen "$build/bin/korvex" --timeout 30 \
    --keys 'zendra order\n' \
    --wait 'Type a choice' --keys '1\X' \
    --wait 'Move to a customer' --keys '\t\X' \
    --wait 'Type the order' --keys 'A100\t12\t12.50\t123126\X' \
    --wait 'Confirm the order' --keys 'Y\X' \
    --wait 'Order accepted' --keys '\F3' \
    --wait 'booked for' --keys '9\X' \
    --wait 'transaction order: ok' \
    --screen "$demo/screen.txt" --image "$demo/screen.png" 127.0.0.1 || {
      echo "demo: the transaction did not finish; the host said:" >&2
      grep -v '^reply ok' "$demo/sim.log" >&2
      exit 1
    }
  sed '/^$/d' "$demo/screen.txt"
  grep '^transaction ' "$demo/sim.log"
  echo "demo: screen text in $demo/screen.txt, screenshot in $demo/screen.png"
fi

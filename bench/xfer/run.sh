#!/usr/bin/env bash
# File transfer throughput on loopback, in one run: a 10 MiB binary file
#  1. through the UTS stream (the control page painted by the host
#     simulator, records answered "ACK0", blocks fetched prompt by prompt),
#  2. through the host-driven requests 87 and 88,
# both between tools/zendra-sim and `korvex --headless` called back on a
# session without host login, each way; and
#  3. `scp` of the same file to and from a private OpenSSH sshd (as the
#     tests start it: own host key, the test account with an authorized key).
# Each transfer is timed from the start of the simulator (or scp) process to
# its exit, RUNS times; the median is printed in MiB/s, with the processor
# time per MiB (user + system) that the korvex process spent on it and, beside
# it, the simulator's own. The simulator checks every file it fetches byte
# for byte; the script compares every file the workstation or sshd received
# with cmp.
#
# Usage: bench/xfer/run.sh [BUILD_DIR]     (default: build)
# Environment: RUNS (default 3), KORVEX_BIN (default BUILD_DIR/bin/korvex),
# WINDOWED=1 (the windowed program on $DISPLAY instead of --headless: its
# session window shows the transfers as a user's does),
# MIB (file size, default 10), OUT (also write the results to this file),
# SIM_OPTS (more simulator options, e.g. --no-compress: the host sends raw
# bodies, which takes the simulator's Python coder out of the put figures),
# PIN=1 (every process of the run on processor 0: on a virtual machine,
# waking a process on another, idle processor costs the waker far more than
# the work of a message; pinned, what is left is the programs' own work).
# Needs: python3, /usr/sbin/sshd, scp, ssh-keygen, ss; root (the test account).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build}
KORVEX_BIN=${KORVEX_BIN:-$BUILD/bin/korvex}
RUNS=${RUNS:-3}
MIB=${MIB:-10}
SIM=$ROOT/tools/zendra-sim/zendra_sim.py
USER_NAME=korvextest
UTS_BLOCK=9800          # UTS output block, and the page's block size for fetching
PIECE=16000             # 87 piece and 88 maximum

for tool in python3 /usr/sbin/sshd scp ssh-keygen ss cmp; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool not found (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -x "$KORVEX_BIN" ] || { echo "run.sh: $KORVEX_BIN not built" >&2; exit 1; }
if [ "${PIN:-0}" = 1 ]; then
    command -v taskset >/dev/null || { echo "run.sh: PIN=1 needs taskset" >&2; exit 1; }
    taskset -pc 0 $$ >/dev/null   # what this shell starts inherits it
fi

TMP=$(mktemp -d /tmp/kvx-xfer.XXXXXX)
chmod 755 "$TMP"
PIDS=()
# shellcheck source=../e2e/lib.sh
source "$ROOT/bench/e2e/lib.sh"
trap cleanup EXIT

DATA=$TMP/data.bin
python3 -c "import random,sys; sys.stdout.buffer.write(random.Random(16).randbytes($MIB * 1048576))" >"$DATA"
BYTES=$(stat -c %s "$DATA")

now() { date +%s.%N; }
mibs() { python3 -c "print('%.2f' % ($BYTES / 1048576 / ($2 - $1)))"; }
median() { tr ' ' '\n' | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# ---- the workstation ----
KPORT=$(free_port)
mkdir -p "$TMP/kvx" "$TMP/xfer"
cat >"$TMP/kvx/korvex.ini" <<EOF
[Options]
Splash=0
Port=$KPORT
TransferFolder=$TMP/xfer/
[Hosts]
H00=127.0.0.1
EOF
if [ "${WINDOWED:-0}" = 1 ]; then
    [ -n "${DISPLAY:-}" ] || { echo "run.sh: WINDOWED=1 needs a DISPLAY" >&2; exit 1; }
    KORVEX="$TMP/kvx" "$KORVEX_BIN" >"$TMP/korvex.log" 2>&1 &
else
    KORVEX="$TMP/kvx" "$KORVEX_BIN" --headless >"$TMP/korvex.log" 2>&1 &
fi
KPID=$!
PIDS+=($KPID)
TICK=$(getconf CLK_TCK)
# The workstation's processor time so far (user + system), in seconds.
cpu() { awk -v t="$TICK" '{print ($14 + $15) / t}' "/proc/$KPID/stat"; }
# The processor time of this shell's finished children so far (between two
# readings, the simulator run is the one that uses any), in seconds. The
# builtin runs in this shell, its output goes through a file.
child_cpu() {
    times >"$TMP/times"
    awk 'NR == 2 {t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] } print t}' "$TMP/times"
}
# Milliseconds per MiB of the file for a processor time in seconds.
ms_per_mib() { python3 -c "print('%.1f' % (($1) * 1000 / ($BYTES / 1048576)))"; }
for _ in $(seq 200); do ss -Hltn "( sport = :$KPORT )" | grep -q . && break; sleep 0.05; done
ss -Hltn "( sport = :$KPORT )" | grep -q . || { echo "run.sh: korvex does not listen on $KPORT" >&2; cat "$TMP/korvex.log" >&2; exit 1; }

# sim NAME STEP: one transaction of one step against the workstation.
sim() {
    printf '%s\nend\n' "$2" >"$TMP/$1.zs"
    # shellcheck disable=SC2086
    python3 "$SIM" --callback "127.0.0.1:$KPORT" --script "$TMP/$1.zs" --tag 0000 --once ${SIM_OPTS:-} \
        >"$TMP/$1.out" 2>&1 || { echo "run.sh: $1 failed:" >&2; cat "$TMP/$1.out" >&2; exit 1; }
    grep -q "transaction .*: ok" "$TMP/$1.out" || { echo "run.sh: $1 not ok:" >&2; cat "$TMP/$1.out" >&2; exit 1; }
}

# ---- the SSH host ----
"$ROOT/scripts/test-servers/account.sh" "$USER_NAME" >/dev/null
SSH=$TMP/ssh
mkdir -p "$SSH"
chmod 755 "$SSH"
ssh-keygen -q -t ed25519 -N '' -f "$SSH/host_ed25519"
ssh-keygen -q -t ed25519 -N '' -f "$SSH/client_ed25519"
cp "$SSH/client_ed25519.pub" "$SSH/authorized_keys"
chmod 644 "$SSH/authorized_keys"
SPORT=$(free_port)
cat >"$SSH/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $SPORT
HostKey $SSH/host_ed25519
PidFile none
UsePAM no
StrictModes no
AuthorizedKeysFile $SSH/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin no
AllowUsers $USER_NAME
PrintMotd no
PrintLastLog no
Subsystem sftp internal-sftp
EOF
mkdir -p /run/sshd
/usr/sbin/sshd -D -e -f "$SSH/sshd_config" 2>"$SSH/sshd.log" &
PIDS+=($!)
for _ in $(seq 200); do grep -q "Server listening" "$SSH/sshd.log" && break; sleep 0.05; done
grep -q "Server listening" "$SSH/sshd.log" || { echo "run.sh: sshd did not start:" >&2; cat "$SSH/sshd.log" >&2; exit 1; }
SCP=(scp -q -i "$SSH/client_ed25519" -P "$SPORT" -o BatchMode=yes -o StrictHostKeyChecking=no
     -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR)
REMOTE_HOME=$(getent passwd "$USER_NAME" | cut -d: -f6)

# ---- the runs ----
declare -A RATE CPU SIMCPU
add() { RATE[$1]="${RATE[$1]:-} $2"; }
# timed_sim KEY NAME STEP: a simulator transfer, its rate and the
# processor time per MiB of the workstation and of the simulator for it.
timed_sim() {
    local c0 c1 s0 s1 t0 t1
    c0=$(cpu); child_cpu >"$TMP/s0"; t0=$(now); sim "$2" "$3"; t1=$(now); child_cpu >"$TMP/s1"; c1=$(cpu)
    s0=$(cat "$TMP/s0"); s1=$(cat "$TMP/s1")
    add "$1" "$(mibs "$t0" "$t1")"
    CPU[$1]="${CPU[$1]:-} $(ms_per_mib "$c1 - $c0")"
    SIMCPU[$1]="${SIMCPU[$1]:-} $(ms_per_mib "$s1 - $s0")"
}
for run in $(seq "$RUNS"); do
    rm -f "$TMP/xfer/"*
    timed_sim uts_put utsput "utsput name=\" PAGE    BIN\" file=$DATA type=B block=$UTS_BLOCK"
    cmp -s "$DATA" "$TMP/xfer/PAGE.BIN" || { echo "run.sh: the page transfer wrote a different file" >&2; exit 1; }
    timed_sim uts_get utsget "utsget name=\" PAGE    BIN\" file=$DATA block=$UTS_BLOCK"

    timed_sim req_put put87 "putfile name=\" HOST    BIN\" file=$DATA piece=$PIECE"
    cmp -s "$DATA" "$TMP/xfer/HOST.BIN" || { echo "run.sh: 87 wrote a different file" >&2; exit 1; }
    timed_sim req_get get88 "getfile name=\" HOST    BIN\" file=$DATA max=$PIECE"

    rm -f "$REMOTE_HOME/xfer.bin" "$TMP/back.bin"
    t0=$(now); "${SCP[@]}" "$DATA" "$USER_NAME@127.0.0.1:xfer.bin"; t1=$(now)
    cmp -s "$DATA" "$REMOTE_HOME/xfer.bin" || { echo "run.sh: scp wrote a different file" >&2; exit 1; }
    add scp_put "$(mibs "$t0" "$t1")"
    t0=$(now); "${SCP[@]}" "$USER_NAME@127.0.0.1:xfer.bin" "$TMP/back.bin"; t1=$(now)
    cmp -s "$DATA" "$TMP/back.bin" || { echo "run.sh: scp fetched a different file" >&2; exit 1; }
    add scp_get "$(mibs "$t0" "$t1")"
    echo "run $run:$(for k in uts_put uts_get req_put req_get scp_put scp_get; do printf ' %s %s' "$k" "${RATE[$k]##* }"; done)" >&2
done
rm -f "$REMOTE_HOME/xfer.bin"

m() { echo "${RATE[$1]}" | xargs | median; }
c() { echo "${CPU[$1]}" | xargs | median; }
sc() { echo "${SIMCPU[$1]}" | xargs | median; }
{
    echo "File transfer of $MIB MiB (binary), loopback, median of $RUNS runs${SIM_OPTS:+ (simulator: $SIM_OPTS)}$([ "${WINDOWED:-0}" = 1 ] && echo ", windowed")$([ "${PIN:-0}" = 1 ] && echo ', on one processor'):"
    echo "(CPU: processor time, user + system, in ms per MiB of the file)"
    printf '| %-26s | %14s | %14s | %22s | %22s |\n' "Path" "to workstation" "to host" "korvex CPU (ws / host)" "simulator CPU (ws / host)"
    printf '| %-26s | %9s MiB/s | %9s MiB/s | %22s | %22s |\n' "UTS stream (control page)" "$(m uts_put)" "$(m uts_get)" \
        "$(c uts_put) / $(c uts_get)" "$(sc uts_put) / $(sc uts_get)"
    printf '| %-26s | %9s MiB/s | %9s MiB/s | %22s | %22s |\n' "requests 87 / 88" "$(m req_put)" "$(m req_get)" \
        "$(c req_put) / $(c req_get)" "$(sc req_put) / $(sc req_get)"
    printf '| %-26s | %9s MiB/s | %9s MiB/s | %22s | %22s |\n' "scp with sshd (get / put)" "$(m scp_get)" "$(m scp_put)" "-" "-"
} | tee "${OUT:-/dev/null}"

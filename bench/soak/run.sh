#!/usr/bin/env bash
# The forms soak under the address and leak sanitizers: eight sessions in
# one headless program running the demo order transaction in a loop against
# the host simulator for the minutes given (default 5). Prints resident
# memory every ten seconds; LeakSanitizer reports at exit.
#   bench/soak/run.sh [MINUTES] [SESSIONS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${KVX_SOAK_BUILD:-build-soak}
cmake -S . -B "$build" -G Ninja -DKVX_BENCH=ON -DKVX_TESTS=OFF -DKVX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j"$(nproc)" --target bench_soak
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
"$build/bench/bench_soak" --minutes "${1:-5}" --sessions "${2:-8}"

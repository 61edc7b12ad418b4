#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on
# its committed seed corpus (fuzz/corpus/<name>); new inputs go to a scratch
# folder, so the committed corpus stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${KVX_FUZZ_SECONDS:-30}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKVX_FUZZ=ON -DKVX_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_all
status=0
# One target a processor at a time: the runs are bounded by time, so the
# whole takes the bound times the targets over the processors.
run_one() {
  local target=$1 name=${1##*/fuzz_} scratch
  scratch=$(mktemp -d)
  # A feature counts as rare until it was hit 32 times, not 255: in a run
  # this short the default keeps every feature in the rare list, and
  # looking each one up there took a third of the rich targets' time.
  # Inputs are picked for mutation less often the longer they run: the few
  # that spend a walk's whole budget no longer take most of the run, and
  # the coverage reached stays the same.
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
       -entropic_feature_frequency_threshold=32 -entropic_scale_per_exec_time=1 \
       "$scratch" "fuzz/corpus/$name" > "build-fuzz/fuzz-$name.log" 2>&1; then
    echo FAILED > "build-fuzz/fuzz-$name.status"
  else
    echo ok > "build-fuzz/fuzz-$name.status"
  fi
  rm -rf "$scratch"
}
slots=$(nproc)
names=()
for target in build-fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  names+=("${target##*/fuzz_}")
  rm -f "build-fuzz/fuzz-${target##*/fuzz_}.status"
  echo "fuzz: ${target##*/fuzz_} for ${seconds}s"
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  run_one "$target" &
done
wait
for name in "${names[@]}"; do
  if [ "$(cat "build-fuzz/fuzz-$name.status" 2>/dev/null)" != ok ]; then
    echo "fuzz: $name FAILED"; tail -n 40 "build-fuzz/fuzz-$name.log"; status=1
  else
    # "Done N runs in S second(s)": the rate tells whether the bound meant something.
    sed -nE 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\1 \2/p' "build-fuzz/fuzz-$name.log" |
      awk -v n="$name" '{ printf "fuzz: %s ran %d inputs, %d a second\n", n, $1, $1 / ($2 > 0 ? $2 : 1) }'
  fi
done
exit $status

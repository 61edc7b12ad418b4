#!/usr/bin/env bash
# Keeps the layers pointing one way: a source file under src/ may include
# headers of its own floor and of the floors below it, never of a floor
# above. Prints each offending file and include and fails when there is one.
# The floors are listed here, once; docs/architecture.md shows the same list.
set -euo pipefail
cd "$(dirname "$0")/.."

# floor folders (from the ground up)
FLOORS=(
  "1 plat"
  "2 common"
  "3 core"
  "4 net"
  "5 term mcs print"
  "6 session"
  "7 ui auto"
)

declare -A floor
for row in "${FLOORS[@]}"; do
  read -r n dirs <<<"$row"
  for d in $dirs; do floor[$d]=$n; done
done

bad=0
while IFS= read -r -d '' file; do
  rel=${file#src/}
  top=${rel%%/*}
  own=${floor[$top]:-}
  if [[ -z $own ]]; then
    echo "$file: folder src/$top is on no floor (add it to scripts/check-layers.sh)"
    bad=1
    continue
  fi
  while IFS= read -r line; do
    inc=${line#*\"}
    inc=${inc%%\"*}
    [[ $inc == */* ]] || continue
    dir=${inc%%/*}
    to=${floor[$dir]:-}
    [[ -n $to ]] || continue
    if (( to > own )); then
      echo "$file: #include \"$inc\" reaches floor $to ($dir/) from floor $own ($top/)"
      bad=1
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.h.in' \) -print0)

if (( bad )); then
  echo "check-layers: includes above their floor (see the floors in scripts/check-layers.sh)"
  exit 1
fi
echo "check-layers: every include stays on its floor or below"

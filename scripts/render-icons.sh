#!/usr/bin/env bash
# Renders the PNG sizes of the application icon from its SVG (committed, so
# the build needs no SVG renderer). Run again after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" org.korvex.Korvex.svg -o "org.korvex.Korvex-$size.png"
done

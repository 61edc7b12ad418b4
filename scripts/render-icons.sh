#!/usr/bin/env bash
# Renders the PNG sizes of the application icon and of the tool bar's
# pictures from their SVGs (committed, so the build needs no SVG renderer).
# Run again after changing an SVG.
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" org.korvex.Korvex.svg -o "org.korvex.Korvex-$size.png"
done
# The tool bar's own pictures, for desktops whose icon theme has none of
# that name.
cd toolbar
for svg in *.svg; do
  for size in 16 24 32 48; do
    rsvg-convert -w "$size" -h "$size" "$svg" -o "${svg%.svg}-$size.png"
  done
done

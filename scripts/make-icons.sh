#!/usr/bin/env bash
# Renders the application icon's PNG sizes from dist/icons/cartolane.svg
# (the PNGs are committed; run this after changing the SVG).
# Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../dist/icons"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" cartolane.svg -o "cartolane-$size.png"
done

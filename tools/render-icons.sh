#!/usr/bin/env bash
# Renders the program's icon (data/icons/*.svg) into the PNG sizes a desktop
# looks for, data/icons/<size>/. Run after changing the SVG; the PNGs are kept
# in the repository, so a build needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "$size"
    for svg in *.svg; do
        rsvg-convert -w "$size" -h "$size" "$svg" -o "$size/${svg%.svg}.png"
    done
done

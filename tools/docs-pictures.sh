#!/usr/bin/env bash
# Draws the pictures in docs/ with orvel-qrx snapshot, without a display:
# the demo's surface and the library browser over a small library made of
# the demo (one copy moved away from its samples, to show the mark).
# Usage: tools/docs-pictures.sh [BUILD_DIR]   (after tools/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build}"
qrx="$build/tools/orvel-qrx"
demo="$build/demo"

"$qrx" snapshot "$demo/Orvel Demo Keys.qrx" docs/demo-surface.png

library="$(mktemp -d)"
trap 'rm -rf "$library"' EXIT
mkdir -p "$library/Keys" "$library/Sketches"
cp "$demo/Orvel Demo Keys.qrx" "$library/"
cp -r "$demo/Orvel Demo Keys (WAV).qrx" "$demo/Samples" "$library/Keys/"
cp "$demo/Orvel Demo Keys (WAV).qrx" "$library/Sketches/Keys without samples.qrx"

# The library is the loaded instrument's folder.
"$qrx" snapshot "$library/Orvel Demo Keys.qrx" docs/library-browser.png --panel library
echo "docs pictures written"

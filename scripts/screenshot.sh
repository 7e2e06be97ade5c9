#!/usr/bin/env bash
# Builds Tintvale and saves a picture of its window after a check on a
# sample image as docs/tintvale.png (offscreen, no display needed).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages
build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTINTVALE_BENCH=OFF
mkdir -p "$ROOT/docs"
"$ROOT/build/release/bin/tintvale_screenshot" "$ROOT/docs/tintvale.png"
echo "Saved docs/tintvale.png"

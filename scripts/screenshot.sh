#!/usr/bin/env bash
# Builds the screenshot tools and saves pictures of the two windows (offscreen,
# no display needed): Tintvale after a check on a sample image as
# docs/tintvale.png, Swatchery with a list and an eyedropper image as
# docs/swatchery.png.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages
build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTINTVALE_BENCH=OFF \
  -- tintvale_screenshot swatchery_screenshot
mkdir -p "$ROOT/docs"
"$ROOT/build/release/bin/tintvale_screenshot" "$ROOT/docs/tintvale.png"
echo "Saved docs/tintvale.png"
"$ROOT/build/release/bin/swatchery_screenshot" "$ROOT/docs/swatchery.png"
echo "Saved docs/swatchery.png"

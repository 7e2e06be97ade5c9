#!/usr/bin/env bash
# Builds and starts Tintvale (or, with the argument "swatchery", Swatchery).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages  # apt-get installs whatever scripts/packages.txt lists and the machine lacks
# The two programs and the files beside them; the screenshot tools are no part of a run.
build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTINTVALE_BENCH=OFF -- Tintvale Swatchery
program="Tintvale"
[ "${1:-}" = "swatchery" ] && program="Swatchery"
exec "$ROOT/build/release/bin/$program"

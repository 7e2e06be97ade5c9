#!/usr/bin/env bash
# Builds the PNG reader's fuzz target with clang and runs it for the given
# number of seconds (default 60), seeded with PngSuite and the regression
# files. Findings land in build/fuzz/artifacts/; the grown corpus in
# fuzz-corpus/, which is kept between runs and never committed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_TO_RUN="${1:-60}"
PNGSUITE="${TINTVALE_PNGSUITE_DIR:-$ROOT/tests/data/pngsuite}"
BUILD="$ROOT/build/fuzz"
CORPUS="$ROOT/fuzz-corpus/png_read"
ARTIFACTS="$BUILD/artifacts"

CC=clang-14 CXX=clang++-14 cmake -S "$ROOT/tests/fuzz" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_COMPILE_WARNING_AS_ERROR="${TINTVALE_WERROR:-OFF}" >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target png_read_fuzzer
mkdir -p "$CORPUS" "$ARTIFACTS"

seeds=("$PNGSUITE" "$ROOT/tests/data/png")
existing=()
for s in "${seeds[@]}"; do [ -d "$s" ] && existing+=("$s"); done

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
"$BUILD/png_read_fuzzer" -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$ARTIFACTS/" "$CORPUS" "${existing[@]}"

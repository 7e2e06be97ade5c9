#!/usr/bin/env bash
# Builds the release configuration of the run command, then builds and runs
# every test twice: a normal build, then one under AddressSanitizer and
# UndefinedBehaviorSanitizer where any report fails. Every build here fails
# on a compiler warning in the project's own files.
export TINTVALE_WERROR=ON
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages  # apt-get installs whatever scripts/packages.txt lists and the machine lacks
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# Some warnings show only at the optimisation of the run command's build; a
# folder of its own keeps build/release as run.sh configures it.
echo "== release build"
build "$ROOT/build/release-check" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTINTVALE_BENCH=OFF

echo "== normal build"
build "$ROOT/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$ROOT/build/test" --output-on-failure -j "$JOBS"

echo "== sanitizer build"
build "$ROOT/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DTINTVALE_SANITIZE=ON -DTINTVALE_BENCH=OFF
ctest --test-dir "$ROOT/build/sanitize" --output-on-failure -j "$JOBS"

if [ -x "$ROOT/scripts/fuzz.sh" ]; then
  echo "== short fuzz run"
  "$ROOT/scripts/fuzz.sh" 60
fi

# Reaching this line means every run above passed (the script stops at the first failure).
count() { ctest --test-dir "$1" -N | sed -n 's/^Total Tests: //p'; }
echo "tests: $(($(count "$ROOT/build/test") + $(count "$ROOT/build/sanitize"))) passed, 0 failed"

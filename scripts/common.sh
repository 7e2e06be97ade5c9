# Shared by run.sh, test.sh and screenshot.sh: install what is missing, then configure and build.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"
# ON turns every compiler warning in the project's own files into an error (test.sh sets it).
TINTVALE_WERROR="${TINTVALE_WERROR:-OFF}"

ensure_packages() {
  local wanted missing=()
  mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$ROOT/scripts/packages.txt")
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

# build DIR [cmake options...] [-- target...]: every target unless some are named.
build() {
  local dir="$1" options=() targets=()
  shift
  while (($#)) && [ "$1" != "--" ]; do options+=("$1"); shift; done
  (($#)) && shift
  targets=("$@")
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR="$TINTVALE_WERROR" "${options[@]}" >/dev/null
  cmake --build "$dir" -j "$JOBS" ${targets[@]+--target "${targets[@]}"}
}

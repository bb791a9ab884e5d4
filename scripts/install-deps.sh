#!/usr/bin/env bash
# Installs the libraries and tools the build and the tests need, only those
# that are missing. Debian/Ubuntu through apt-get; on macOS it prints the
# Homebrew line instead of installing anything.
set -euo pipefail

if [[ "$(uname -s)" == "Darwin" ]]; then
  echo "macOS: brew install cmake ninja pkg-config sqlite nlohmann-json re2 pugixml utf8proc fmt fast_float googletest node" >&2
  exit 0
fi

packages=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev nlohmann-json3-dev libre2-dev libpugixml-dev libutf8proc-dev libfmt-dev libfast-float-dev
  libgtest-dev libgmock-dev
  nodejs npm curl sqlite3
  # ps, pgrep, pkill: the server finds and stops the terminal with them, and
  # the tests' stand-ins check with ps that a pid is still their own.
  procps
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # node may come from elsewhere than Debian; a working binary is enough.
    case "$p" in
      nodejs) command -v node >/dev/null 2>&1 && continue ;;
      npm) command -v npm >/dev/null 2>&1 && continue ;;
    esac
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  SUDO=""
  if [[ "$(id -u)" != "0" ]]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Usage: scripts/setup.sh
# Installs what building and testing the host needs on a fresh Debian 12 machine: the native
# and MinGW-w64 compilers, clang with libFuzzer, Wine with its 32-bit part, CMake, GoogleTest,
# the libraries and the Chromium that the test runtimes use, ffmpeg, the fonts and Twisted for
# the test clips and the local player server, Doxygen for the headers' reference, help2man
# for the man pages, and llvm-dlltool, clang-cl and lld-link for the import library of MSVC's
# linker and its test. Safe to run again; does nothing when all is there. Uses sudo when not run
# as root.
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^[^#]/{/^#/!d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
  ?*) echo "setup.sh: takes no arguments" >&2; echo "Try 'scripts/setup.sh --help'." >&2; exit 2 ;;
esac

packages=(
  cmake ninja-build g++ pkg-config clang-format git
  clang libclang-rt-14-dev
  llvm-14 clang-tools-14 lld-14
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386
  googletest libgtest-dev libgmock-dev libbenchmark-dev help2man
  libpng-dev libspng-dev libturbojpeg0-dev nlohmann-json3-dev libstb-dev
  chromium openssl python3
  ffmpeg fonts-dejavu-core python3-twisted libstb-dev
  libsdl2-dev xvfb xauth x11-utils
  doxygen
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" \
    >/dev/null
elif [ "${need_update:-0}" = 1 ]; then
  "${sudo_cmd[@]}" apt-get update -qq
fi
echo "setup: all build and test packages are installed"

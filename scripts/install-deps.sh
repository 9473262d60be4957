#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
#   scripts/install-deps.sh            native build and tests
#   scripts/install-deps.sh --bench    plus Google Benchmark and hyperfine
#   scripts/install-deps.sh --windows  plus the mingw-w64 cross compiler, Wine and npm
#   scripts/install-deps.sh --fuzz     plus clang with libFuzzer
#   scripts/install-deps.sh --package  plus the tools that make, check and unpack the packages
set -euo pipefail

packages=(cmake ninja-build g++ libsqlite3-dev libgtest-dev googletest libexpat1-dev)
for arg in "$@"; do
  case "$arg" in
    --bench) packages+=(libbenchmark-dev hyperfine) ;;
    --windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64 nodejs npm) ;;
    --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    --package) packages+=(git dpkg-dev file xz-utils zip unzip help2man lintian) ;;
    *) echo "install-deps.sh: unknown option '$arg' (use --bench, --windows, --fuzz or --package)" >&2
      exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
# npm may come with the machine's own Node.js instead of Debian's package.
if [[ " ${missing[*]} " == *" npm "* ]] && command -v npm >/dev/null; then
  missing=("${missing[@]/npm}")
fi
if [[ " ${missing[*]} " == *" nodejs "* ]] && command -v node >/dev/null; then
  missing=("${missing[@]/nodejs}")
fi
read -r -a missing <<<"${missing[*]}"
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps.sh: installing ${missing[*]}"
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"

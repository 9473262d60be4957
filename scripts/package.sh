#!/usr/bin/env bash
# Builds the packages into dist/ and prints their SHA-256 sums:
#   kiv-file-drop-suite-<version>-linux-x86_64.tar.gz and kiv-file-drop-suite_<version>_amd64.deb
#   (preset "release"), kiv-file-drop-suite-<version>-windows-x86_64.zip (preset "windows-release").
# CPack lays out each package; each is then rewritten with sorted entries, owner root, fixed
# modes and every time set to the commit's time (SOURCE_DATE_EPOCH), so that the same commit
# gives the same bytes.
#   scripts/package.sh           build the three packages
#   scripts/package.sh --check   also build them from a fresh clone in another directory and
#                                demand identical bytes, check the .deb with lintian, then
#                                unpack each as a user would, read its license and man page and
#                                run its suite (needs a clean checkout)
#   KIV_JOBS        parallel build jobs (default: the number of cores)
#   KIV_WINEPREFIX  Wine prefix for the Windows package's run (default: build-win/wine-prefix)
#   KIV_MAINTAINER_ADDRESS  e-mail address of the .deb's Maintainer (default: none, which lintian
#                   reports; --check lets that one report pass and says so)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS
jobs=${KIV_JOBS:-$(nproc)}
maintainer_address=${KIV_MAINTAINER_ADDRESS:-}

check=false
for arg in "$@"; do
  case "$arg" in
    --check) check=true ;;
    *) echo "package.sh: unknown option '$arg' (use --check)" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh --windows --package

commit=$(git rev-parse HEAD)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct "$commit")}
if $check && [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  echo "package.sh: --check builds the commit twice, so it needs a checkout without changes" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-package.XXXXXX")
cleanup() {
  if [[ -n ${WINEPREFIX:-} ]]; then wineserver -k >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Files of an unpacked tree get the commit's time; directories 755, files 644, executables 755.
normalise_tree() {
  local dir=$1
  find "$dir" -type d -exec chmod 755 {} +
  find "$dir" -type f -perm /111 -exec chmod 755 {} +
  find "$dir" -type f ! -perm /111 -exec chmod 644 {} +
  find "$dir" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
}

repack_tar_gz() {
  local package=$1 out=$2 dir="$work/repack-tgz"
  rm -rf "$dir" && mkdir -p "$dir"
  tar -xzf "$package" -C "$dir"
  normalise_tree "$dir"
  tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" -C "$dir" -- $(ls -A "$dir") | gzip -9 --no-name >"$out"
}

repack_deb() {
  local package=$1 out=$2 dir="$work/repack-deb"
  rm -rf "$dir" && mkdir -p "$dir"
  dpkg-deb --raw-extract "$package" "$dir"
  normalise_tree "$dir"
  # dpkg-deb sorts the entries and takes the ar members' times from SOURCE_DATE_EPOCH.
  dpkg-deb --root-owner-group -Zxz --build "$dir" "$out" >/dev/null
}

repack_zip() {
  local package=$1 out=$2 dir="$work/repack-zip"
  rm -rf "$dir" && mkdir -p "$dir"
  unzip -q "$package" -d "$dir"
  normalise_tree "$dir"
  rm -f "$out"
  # -X: no owner ids or extra time stamps; TZ=UTC: the DOS times do not depend on the zone.
  (cd "$dir" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | TZ=UTC zip -q -X -@ "$out")
}

# Builds the three packages of the checkout $1 into $1/dist.
build_packages() {
  local source=$1
  local dist="$source/dist"
  rm -rf "$dist" && mkdir -p "$dist"
  local preset binary_dir package name phase
  for preset in release windows-release; do
    phase=$SECONDS
    binary_dir="$source/build-${preset/windows-release/win-release}"
    rm -rf "$binary_dir/packages"
    (
      cd "$source"
      cmake --preset "$preset" -DKIV_MAINTAINER_ADDRESS="$maintainer_address" >/dev/null
      cmake --build --preset "$preset" -j "$jobs" >/dev/null
      cpack --preset "$preset" >/dev/null
    )
    for package in "$binary_dir"/packages/*.{tar.gz,deb,zip}; do
      [[ -e $package ]] || continue
      name=$(basename "$package")
      case "$name" in
        *.tar.gz) repack_tar_gz "$package" "$dist/$name" ;;
        *.deb) repack_deb "$package" "$dist/$name" ;;
        *.zip) repack_zip "$package" "$dist/$name" ;;
      esac
    done
    echo "package.sh: $preset packages of $source built in $((SECONDS - phase)) s"
  done
}

build_packages "$root"
(cd dist && sha256sum -- *) | tee "$work/first.sha256"

if ! $check; then
  echo "package.sh: packages in dist/ ($((SECONDS - started)) s)"
  exit 0
fi

# The same commit from a fresh clone in another directory: another source and build path,
# other file times, a cold build.
clone="$work/clone"
git clone --quiet --no-checkout "$(git rev-parse --path-format=absolute --git-common-dir)" "$clone"
git -C "$clone" checkout --quiet --detach "$commit"
build_packages "$clone"
(cd "$clone/dist" && sha256sum -- *) >"$work/second.sha256"
echo "package.sh: the second build's sums:"
cat "$work/second.sha256"
if ! cmp -s "$work/first.sha256" "$work/second.sha256"; then
  echo "package.sh: FAILED: two builds of $commit differ" >&2
  diff "$work/first.sha256" "$work/second.sha256" >&2 || true
  exit 1
fi
echo "package.sh: two builds of $commit are byte-identical"

failures=0

# ---- Debian's own checker on the .deb ----------------------------------------------------------
# Any error or warning fails the check, but for the maintainer's missing address when none is
# configured: in the Maintainer field and in the changelog's trailer ("<>").
deb=$(echo dist/*.deb)
phase=$SECONDS
if ! lintian_output=$(lintian --fail-on none -- "$deb" 2>"$work/lintian.stderr"); then
  echo "package.sh: FAILED: lintian did not run on $deb:" >&2
  cat "$work/lintian.stderr" >&2
  exit 1
fi
[[ -n $lintian_output ]] && echo "$lintian_output"
kNoAddress="^E: kiv-file-drop-suite: (malformed-contact Maintainer |bogus-mail-host-in-debian-changelog .* <> )"
reported=$(grep -E '^[EW]: ' <<<"$lintian_output" || true)
clean="no errors or warnings"
if [[ -z $maintainer_address ]]; then
  if grep -q -E "$kNoAddress" <<<"$reported"; then
    echo "package.sh: lintian: the maintainer has no address (KIV_MAINTAINER_ADDRESS is not set):" \
      "the Maintainer field and the changelog say so, allowed"
    clean="no other errors or warnings"
  fi
  reported=$(grep -v -E "$kNoAddress" <<<"$reported" || true)
fi
if [[ -n $reported ]]; then
  echo "package.sh: FAILED: lintian reports errors or warnings on $deb:" >&2
  echo "$reported" >&2
  failures=$((failures + 1))
else
  echo "package.sh: lintian: $clean on $(basename "$deb") ($((SECONDS - phase)) s)"
fi

# ---- Each package unpacked in a fresh directory, run as a user would -------------------------

# expect <label> <exit status> <text the output must hold> <command...>
expect() {
  local label=$1 want_status=$2 want_text=$3
  shift 3
  local output status=0
  output=$("$@" 2>&1) || status=$?
  if [[ $status -eq $want_status && $output == *"$want_text"* ]]; then
    local summary
    summary=$(grep -m1 -e '^test result' -e '^file_drop' <<<"$output" || true)
    echo "package.sh: smoke: $label: exit $status, ${summary:-holds \"$want_text\"}"
  else
    echo "package.sh: smoke: FAILED: $label: exit $status (expected $want_status)," \
      "expected the output to hold: $want_text" >&2
    echo "$output" >&2
    failures=$((failures + 1))
  fi
}
kPassed="test result: ok. 6 passed; 0 failed; 4 ignored;"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-release/CMakeCache.txt)
kVersion="file_drop_integration $version (${commit:0:12} "
# A kiv that writes "Signoff dropped" where the suite wants "signoff dropped".
kFault=signoff_dropped_capitalised
kFaultText="expected 'signoff dropped' confirmation on stderr; got: Signoff dropped"
kLicense="Version 2.0, January 2004"
kNotice="SQLite is in the public domain"
kCopyright="License: Apache-2.0"
kManSynopsis="SYNOPSIS
       file_drop_integration [OPTIONS] [FILTERS...]"

if [[ ! -x build/faulty_kiv ]]; then
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target faulty_kiv -j "$jobs" >/dev/null
fi

unpacked="$work/unpacked"
mkdir -p "$unpacked/deb" "$unpacked/tgz" "$unpacked/zip"
dpkg-deb -x dist/*.deb "$unpacked/deb"
tar -xzf dist/*.tar.gz -C "$unpacked/tgz"
for root_dir in "$unpacked"/deb/usr "$unpacked"/tgz/*; do
  suite=$root_dir/bin/file_drop_integration
  label=${suite#"$unpacked/"}
  doc=$root_dir/share/doc/kiv-file-drop-suite
  expect "${doc#"$unpacked/"}/LICENSE" 0 "$kLicense" cat "$doc/LICENSE"
  expect "${doc#"$unpacked/"}/NOTICE" 0 "$kNotice" cat "$doc/NOTICE"
  expect "${doc#"$unpacked/"}/copyright" 0 "$kCopyright" cat "$doc/copyright"
  page=$root_dir/share/man/man1/file_drop_integration.1.gz
  expect "man -l ${page#"$unpacked/"}" 0 "$kManSynopsis" env MANWIDTH=80 man -l "$page"
  expect "$label --version" 0 "$kVersion" "$suite" --version
  expect "$label" 0 "$kPassed" env -u KIV_EXECUTABLE "$suite"
  expect "$label with the faulty kiv" 101 "$kFaultText" \
    env KIV_EXECUTABLE="$root/build/faulty_kiv" KIV_FAULT=$kFault "$suite"
done

unzip -q dist/*.zip -d "$unpacked/zip"
export WINEDEBUG=-all
export WINEPREFIX=${KIV_WINEPREFIX:-$root/build-win/wine-prefix}
mkdir -p "$WINEPREFIX"
# Wine's services start detached from our pipes, in a server that stays up (as in
# run-windows-tests.sh).
wineserver -p
wineboot --init </dev/null >/dev/null 2>&1
suite=$(echo "$unpacked"/zip/*/bin/file_drop_integration.exe)
label=${suite#"$unpacked/"}
doc=$(echo "$unpacked"/zip/*/share/doc/kiv-file-drop-suite)
expect "${doc#"$unpacked/"}/LICENSE" 0 "$kLicense" cat "$doc/LICENSE"
expect "${doc#"$unpacked/"}/NOTICE" 0 "$kNotice" cat "$doc/NOTICE"
expect "${doc#"$unpacked/"}/mingw-w64-copyright" 0 "mingw-w64-libraries/winpthreads" \
  cat "$doc/mingw-w64-copyright"
expect "$label --version" 0 "$kVersion" wine "$suite" --version
expect "$label" 0 "$kPassed" env -u KIV_EXECUTABLE wine "$suite"
if [[ -e build-win/faulty_kiv.exe ]]; then
  expect "$label with the faulty kiv" 101 "$kFaultText" \
    env KIV_EXECUTABLE="$(winepath -w "$root/build-win/faulty_kiv.exe")" KIV_FAULT=$kFault \
    wine "$suite"
fi

echo "package.sh: --check took $((SECONDS - started)) s"
if [[ $failures -ne 0 ]]; then
  echo "package.sh: $failures smoke test(s) failed" >&2
  exit 1
fi

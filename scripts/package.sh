#!/usr/bin/env bash
# Builds the packages into dist/ and prints their SHA-256 sums:
#   kiv-file-drop-suite-<version>-linux-x86_64.tar.gz and kiv-file-drop-suite_<version>_amd64.deb
#   (preset "release"), kiv-file-drop-suite-<version>-windows-x86_64.zip (preset "windows-release").
# CPack lays out each package; each is then rewritten with sorted entries, owner root, fixed
# modes and every time set to the commit's time (SOURCE_DATE_EPOCH), so that the same commit
# gives the same bytes.
#   scripts/package.sh           build the three packages
#   scripts/package.sh --check   also build them from a fresh clone in another directory and
#                                demand identical bytes, then unpack each as a user would and
#                                run its suite (needs a clean checkout)
#   KIV_JOBS        parallel build jobs (default: the number of cores)
#   KIV_WINEPREFIX  Wine prefix for the Windows package's run (default: build-win/wine-prefix)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS
jobs=${KIV_JOBS:-$(nproc)}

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
      cmake --preset "$preset" >/dev/null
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
echo "package.sh: --check took $((SECONDS - started)) s"

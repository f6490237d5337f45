#!/usr/bin/env bash
# Makes the release files in dist/:
#   vornatch-<version>-windows-x86_64.zip   vornatch.exe (64-bit, one file,
#                                           no DLLs), README.txt (the user's
#                                           README, doc/README.txt),
#                                           LICENSE.txt and
#                                           THIRD-PARTY-NOTICES.txt, all
#                                           with CR LF
#   vornatch_<version>_amd64.deb            the tool, its manual page,
#                                           README.Debian, copyright and
#                                           changelog; lintian must find
#                                           nothing in it, notes included
# Both are Release builds of their own (build-release, build-win-release),
# every warning an error; the manual page is checked first
# (scripts/check-manual.sh).
# The .deb is built a second time, in build-release-again, and must come out
# byte for byte the same: its file times are doc/changelog's date.
# The notices of the third-party code in each are checked: for the zip,
# against what the link map of vornatch.exe says was linked in.
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --windows --package
version=$(sed -n 's/^project(vornatch VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The package's changelog must name the version it is made for.
changelog_version=$(dpkg-parsechangelog -l doc/changelog -S Version)
if [ "$changelog_version" != "$version" ]; then
  echo "doc/changelog is for $changelog_version, CMakeLists.txt for $version: add an entry" >&2
  exit 1
fi
# As Debian's reproducible builds do: every time put into a package is this
# one (CPack takes the files' times from it).
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l doc/changelog -S Timestamp)
export SOURCE_DATE_EPOCH
rm -rf dist
mkdir -p dist
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# build_deb FOLDER OUT: the release build in FOLDER (scripts/build-release.sh),
# its .deb into OUT.
build_deb() {
  local dir=$1 out=$2
  bash scripts/build-release.sh "$dir"
  (cd "$dir" && cpack -G DEB -B "$out" >/dev/null)
  rm -rf "$out/_CPack_Packages"
}
bash scripts/check-manual.sh
build_deb build-release "$PWD/dist"
deb=$(echo dist/vornatch_"$version"_*.deb)
# Any error, warning or note (the I: tags, shown with -I) fails the script.
lintian_status=0
lintian -I --fail-on error,warning,info "$deb" >"$work/lintian.txt" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.txt" || true
if [ "$lintian_status" -ne 0 ]; then
  echo "lintian: findings in $deb (status $lintian_status)" >&2
  exit 1
fi

build_deb build-release-again "$work/again"
# What tells two packages apart: their members' names, modes, owners and
# times, their control files, and their contents' checksums.
deb_summary() {
  dpkg-deb --contents "$1"
  dpkg-deb --info "$1"
  dpkg-deb --ctrl-tarfile "$1" | tar -xO ./md5sums
}
if ! cmp -s "$deb" "$work"/again/vornatch_"$version"_*.deb; then
  echo "two builds of the same sources made different .deb files:" >&2
  diff <(deb_summary "$deb") <(deb_summary "$work"/again/vornatch_"$version"_*.deb) >&2 || true
  exit 1
fi
echo "the .deb built twice: the same bytes"
# Read whole first: grep -q stops at its first match, and under pipefail the
# writer it leaves behind would fail the pipe.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/vornatch/copyright >"$work/copyright"
for name in nlohmann/json RapidJSON; do
  if ! grep -qF "$name" "$work/copyright"; then
    echo "the .deb's copyright does not name $name, which is compiled in" >&2
    exit 1
  fi
done

# The link map shows which libraries vornatch.exe takes code from.
cmake -S . -B build-win-release -G Ninja --no-warn-unused-cli \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVORNATCH_TESTS=OFF -DVORNATCH_WERROR=ON \
  -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-Wl,-Map=vornatch.exe.map >/dev/null
cmake --build build-win-release --target vornatch
stage=$work/zip
mkdir -p "$stage"
cp build-win-release/vornatch.exe "$stage/"
x86_64-w64-mingw32-strip "$stage/vornatch.exe"
# Notepad and every other Windows editor read CR LF; .txt opens with a
# double click.
sed 's/$/\r/' doc/README.txt >"$stage/README.txt"
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
sed 's/$/\r/' doc/THIRD-PARTY-NOTICES.txt >"$stage/THIRD-PARTY-NOTICES.txt"
touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*
(cd "$stage" && TZ=UTC zip -q -X "$OLDPWD/dist/vornatch-$version-windows-x86_64.zip" \
  vornatch.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)
zip=dist/vornatch-$version-windows-x86_64.zip

# Each third-party part must be named in the zip's notices: the header
# libraries always, and each library the link took code from (its archives
# and start-up objects, as the map lists them) under its project's name.
notices=$(unzip -p "$zip" THIRD-PARTY-NOTICES.txt)
needed=("nlohmann/json" "{fmt}" "RapidJSON")
mapfile -t linked < <(
  sed -n 's/^LOAD \(.*\.o\)$/\1/p' build-win-release/vornatch.exe.map
  sed -n '/^Archive member included/,/^Memory Configuration/ s/^\([^ (]*\.a\)(.*/\1/p' \
    build-win-release/vornatch.exe.map | sort -u)
for f in "${linked[@]}"; do
  [[ $f == /* ]] || f=$PWD/build-win-release/$f
  case "$(realpath -m "$f")" in
    "$PWD"/build-win-release/*) ;;  # the tool's own code
    /usr/x86_64-w64-mingw32/lib/libpthread.a | /usr/x86_64-w64-mingw32/lib/libwinpthread.a)
      needed+=(winpthreads) ;;
    /usr/x86_64-w64-mingw32/lib/*) needed+=(mingw-w64) ;;
    /usr/lib/gcc/x86_64-w64-mingw32/*) needed+=("GCC Runtime Library Exception") ;;
    *) echo "vornatch.exe takes code from $f, which doc/THIRD-PARTY-NOTICES.txt" \
         "and this script do not know: add its notice and a case here" >&2
       exit 1 ;;
  esac
done
for name in "${needed[@]}"; do
  if ! grep -qF "$name" <<<"$notices"; then
    echo "THIRD-PARTY-NOTICES.txt in the zip does not name $name, whose code vornatch.exe contains" >&2
    exit 1
  fi
done
echo "notices in the zip: $(printf '%s\n' "${needed[@]}" | sort -u | paste -sd, | sed 's/,/, /g')"

unzip -l "$zip"
ls -l dist

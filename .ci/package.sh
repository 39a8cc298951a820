#!/usr/bin/env bash
# The packages, made and checked as a user meets them: the Debian package
# passes lintian without an error, and its programs, unpacked into a
# temporary folder (never installed into this machine), survey a list, merge
# it, print and repair a header, show their manual pages without a warning,
# and build a C program against the library through pkg-config; the Windows
# zip holds the programs, the DLL, its import library, the header and the
# README, and its tilemap.exe surveys the same list under wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/bootstrap.sh package
version=$(sed -n 's/^project(Zandrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=build/packages/zandrel_${version}_$(dpkg --print-architecture).deb
zip=build/packages/zandrel-${version}-win64.zip
failures=0
fail() { echo "FAIL package: $*"; failures=$((failures + 1)); }

echo "== lintian $deb"
# lintian says it would rather not run as root; its findings are the same.
lintian_out=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)
echo "$lintian_out"
if echo "$lintian_out" | grep -q '^E:'; then fail "lintian reports errors"; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
bin=$work/root/usr/bin
libdir=$(dirname "$(find "$work/root/usr/lib" -name 'libKelvane_LiDAR.so.*.*' | head -1)")

echo "== the unpacked programs"
lasgen=build/package-deb/lasgen
mkdir "$work/tiles"
for i in 1 2 3; do
  "$lasgen" --out "$work/tiles/t$i.las" --points $((1000 * i)) --seed "$i" --vlr-bytes 40
done
printf '%s\n' "$work"/tiles/t{1,2,3}.las >"$work/tiles/list.txt"
(cd "$work/tiles" && "$bin/tilemap" list.txt --svg map.svg >tilemap.out) || fail "tilemap refused the list"
grep -q '^the merge would take every file$' "$work/tiles/tilemap.out" || fail "tilemap's verdict"
grep -q '<svg' "$work/tiles/map.svg" || fail "tilemap drew no map"
(cd "$work/tiles" && "$bin/Zandrel" list.txt merged.las >zandrel.out) || fail "Zandrel failed"
[ "$(head -c 4 "$work/tiles/merged.las")" = LASF ] || fail "no merged LAS file"
"$bin/lashdr" "$work/tiles/merged.las" | grep -q 'point records *6000 in the header, 6000 in the file' ||
  fail "lashdr does not show the merged count"
"$bin/lashdr" --update "$work/tiles/merged.las" >/dev/null || fail "lashdr --update failed"

for page in $(find "$work/root/usr/share/man" -name '*.gz'); do
  warnings=$(zcat "$page" | groff -ww -z -man 2>&1 || true)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  MANWIDTH=80 man -l "$page" >/dev/null 2>&1 || fail "man cannot show $(basename "$page")"
done

echo "== a C program against the unpacked library"
pc=$(find "$work/root/usr/lib" -name kelvane_lidar.pc)
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs kelvane_lidar)
cc -o "$work/consumer" tests/module/consumer/main.c $flags || fail "cannot build against the package"
LD_LIBRARY_PATH=$libdir "$work/consumer" "$work/tiles/t1.las" >/dev/null || fail "the consumer does not run"

echo "== $zip"
listing=$(python3 -m zipfile -l "$zip")
echo "$listing"
for entry in bin/Zandrel.exe bin/tilemap.exe bin/lashdr.exe bin/libKelvane_LiDAR.dll lib/libKelvane_LiDAR.dll.a \
  include/Kelvane_LiDAR.h README.md LICENSE; do
  echo "$listing" | grep -q "/$entry " || fail "the zip lacks $entry"
done
wine=${WINE:-/usr/lib/wine/wine64}
if [ -x "$wine" ]; then
  python3 -m zipfile -e "$zip" "$work/zip"
  tilemap_exe=$(find "$work/zip" -name tilemap.exe)
  (cd "$work/tiles" && WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$root/build/package-win64/wine} \
    "$wine" "$tilemap_exe" list.txt 2>/dev/null | tr -d '\r' >tilemap.exe.out) || fail "tilemap.exe refused the list"
  cmp -s "$work/tiles/tilemap.out" "$work/tiles/tilemap.exe.out" || fail "tilemap.exe prints another table"
fi

[ "$failures" -eq 0 ] && echo "packages: all checks passed"
[ "$failures" -eq 0 ]

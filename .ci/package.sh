#!/usr/bin/env bash
# The packages, made and checked as a user meets them. The three Debian
# packages (zandrel: the programs; libkelvane-lidar1: the shared library;
# libkelvane-lidar-dev: what programs built against it need) pass lintian
# without an error or a warning, each holds its own files, and they depend on
# one another only where one needs the other. Unpacked into a temporary folder
# (never installed into this machine), the programs survey a list, merge it,
# print and repair a header, name a coordinate system and place a tile index
# on Earth through PROJ, the manual pages show without a warning, and a C
# program builds against the library through pkg-config, whose file carries
# the install prefix. The Windows zip is one archive that holds the programs,
# the DLL, its import library, the header and the README, and its
# tilemap.exe surveys the same list under wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/bootstrap.sh package
version=$(sed -n 's/^project(Zandrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
major=${version%%.*}
arch=$(dpkg --print-architecture)
programs=build/packages/zandrel_${version}_${arch}.deb
library=build/packages/libkelvane-lidar${major}_${version}_${arch}.deb
development=build/packages/libkelvane-lidar-dev_${version}_${arch}.deb
zip=build/packages/zandrel-${version}-win64.zip
failures=0
fail() { echo "FAIL package: $*"; failures=$((failures + 1)); }

for deb in "$programs" "$library" "$development"; do
  echo "== lintian $deb"
  # lintian says it would rather not run as root; its findings are the same.
  lintian_out=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)
  echo "$lintian_out"
  if grep -q '^[EW]:' <<<"$lintian_out"; then fail "lintian reports errors or warnings on $deb"; fi
done

echo "== what each package holds"
libdir=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort; }
expect() {
  local deb=$1 got want
  got=$(contents "$deb")
  want=$(printf '%s\n' "${@:2}" | sort)
  [ "$got" = "$want" ] || fail "$(basename "$deb") holds:"$'\n'"$got"$'\n'"instead of:"$'\n'"$want"
}
expect "$programs" usr/bin/Zandrel usr/bin/tilemap usr/bin/lashdr \
  usr/share/man/man1/Zandrel.1.gz usr/share/man/man1/tilemap.1.gz usr/share/man/man1/lashdr.1.gz \
  usr/share/doc/zandrel/README.md usr/share/doc/zandrel/copyright usr/share/doc/zandrel/changelog.gz
expect "$library" "$libdir/libKelvane_LiDAR.so.$major" "$libdir/libKelvane_LiDAR.so.$version" \
  "usr/share/doc/libkelvane-lidar$major/copyright" "usr/share/doc/libkelvane-lidar$major/changelog.gz"
expect "$development" usr/include/Kelvane_LiDAR.h "$libdir/libKelvane_LiDAR.so" "$libdir/libKelvane_LiDAR.a" \
  "$libdir/pkgconfig/kelvane_lidar.pc" "$libdir/cmake/Kelvane_LiDAR/Kelvane_LiDARConfig.cmake" \
  "$libdir/cmake/Kelvane_LiDAR/Kelvane_LiDARConfigVersion.cmake" \
  "$libdir/cmake/Kelvane_LiDAR/Kelvane_LiDARTargets.cmake" \
  "$libdir/cmake/Kelvane_LiDAR/Kelvane_LiDARTargets-release.cmake" \
  usr/share/man/man3/Kelvane_LiDAR.3.gz \
  usr/share/doc/libkelvane-lidar-dev/copyright usr/share/doc/libkelvane-lidar-dev/changelog.gz

echo "== dependencies"
for deb in "$programs" "$library" "$development"; do
  echo "$(dpkg-deb -f "$deb" Package): $(dpkg-deb -f "$deb" Depends)"
done
# The development files need the shared library of their own version.
dpkg-deb -f "$development" Depends | grep -qx "libkelvane-lidar$major (= $version)" ||
  fail "libkelvane-lidar-dev does not depend on libkelvane-lidar$major (= $version) alone"
# The library names its package for the programs linked against it, and the
# loader's cache is renewed by dpkg's trigger, not by maintainer scripts.
control=$(dpkg-deb --ctrl-tarfile "$library" | tar -t | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$control" = "control md5sums shlibs triggers " ] || fail "libkelvane-lidar$major's control files: $control"
[ "$(dpkg-deb --ctrl-tarfile "$library" | tar -xO ./shlibs)" = \
  "libKelvane_LiDAR $major libkelvane-lidar$major (>= $version)" ] || fail "libkelvane-lidar$major's shlibs"
dpkg-deb -f "$library" Depends | grep -q 'libstdc++6' || fail "libkelvane-lidar$major does not depend on libstdc++6"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for deb in "$programs" "$library" "$development"; do dpkg-deb -x "$deb" "$work/root"; done
bin=$work/root/usr/bin

# The programs carry the module: none of them loads the shared library, so
# zandrel needs no other package of this project.
for program in Zandrel tilemap lashdr; do
  readelf -d "$bin/$program" | grep -q 'libKelvane_LiDAR' && fail "$program loads the shared library"
done
dpkg-deb -f "$programs" Depends | grep -q libkelvane && fail "zandrel depends on the library's packages"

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
"$bin/lashdr" --version | grep -qx "lashdr (Zandrel) $version" || fail "lashdr --version"
# The programs resolve coordinate systems through the system's PROJ and its
# EPSG database: a tile in EPSG 32611 is named from the database and placed
# on Earth, its easting 500,000 on the meridian -117.
"$lasgen" --out "$work/tiles/utm.las" --points 100 --epsg 32611 --tile-origin 500000,4000000 --tile-size 1000
"$bin/lashdr" "$work/tiles/utm.las" | grep -q 'coordinate system *EPSG 32611 (WGS 84 / UTM zone 11N), metres' ||
  fail "lashdr does not name EPSG 32611 from PROJ's database"
printf '%s\n' "$work/tiles/utm.las" "$work/tiles/utm.las" >"$work/tiles/utm.txt"
(cd "$work/tiles" && "$bin/tilemap" utm.txt --geojson utm.geojson >/dev/null) || true
grep -q '"coordinates": \[\[\[-116\.99' "$work/tiles/utm.geojson" || fail "tilemap does not place its index on Earth"

for page in $(find "$work/root/usr/share/man" -name '*.gz'); do
  warnings=$(zcat "$page" | groff -ww -z -man 2>&1 || true)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  MANWIDTH=80 man -l "$page" >/dev/null 2>&1 || fail "man cannot show $(basename "$page")"
done

echo "== a C program against the unpacked library"
pcdir=$work/root/$libdir/pkgconfig
# The .pc file carries the install prefix, so that pkg-config leaves the
# system's folders out of the flags, as it does for every system library.
grep -qx 'prefix=/usr' "$pcdir/kelvane_lidar.pc" || fail "kelvane_lidar.pc does not carry the prefix /usr"
system_flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs kelvane_lidar)
[ "$(echo $system_flags)" = "-lKelvane_LiDAR" ] || fail "pkg-config gives system folders: $system_flags"
# Unpacked under a folder, the same file serves through pkg-config's sysroot.
flags=$(PKG_CONFIG_SYSROOT_DIR=$work/root PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs kelvane_lidar)
echo "$flags"
# shellcheck disable=SC2086
cc -Wall -Wextra -Werror -o "$work/consumer" tests/module/consumer/main.c $flags || fail "cannot build against the package"
loaded=$(LD_LIBRARY_PATH=$work/root/$libdir ldd "$work/consumer")
grep -q "$work/root/$libdir/libKelvane_LiDAR.so.$major" <<<"$loaded" || fail "the consumer does not load the unpacked library"
LD_LIBRARY_PATH=$work/root/$libdir "$work/consumer" "$work/tiles/t1.las" >/dev/null || fail "the consumer does not run"

echo "== $zip"
[ "$(find build/packages -name '*.zip' | wc -l)" -eq 1 ] || fail "the Windows build makes more than one zip"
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

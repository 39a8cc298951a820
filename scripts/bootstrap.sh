#!/usr/bin/env bash
# One-step set-up, build and run on a Debian machine.
#   scripts/bootstrap.sh demo      build, make sample tiles, map them, merge them, show the result
#   scripts/bootstrap.sh package   make the Debian packages and the Windows zip in build/packages
#   scripts/bootstrap.sh test      build and run every test suite
# Missing prerequisites are installed with apt-get when running as root;
# otherwise the script says which packages to install.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in demo|package|test) ;; *) echo "usage: $0 demo|package|test" >&2; exit 2 ;; esac

# package:file-that-shows-it-is-installed
# The programs resolve coordinate systems through PROJ (with its EPSG
# database, proj.db, from proj-data) and libgeotiff.
base=(cmake:/usr/bin/cmake g++:/usr/bin/g++ make:/usr/bin/make gzip:/bin/gzip
      libproj-dev:/usr/include/proj.h libgeotiff-dev:/usr/include/geotiff/geo_normalize.h
      proj-data:/usr/share/proj/proj.db)
packaging=(dpkg-dev:/usr/bin/dpkg-shlibdeps file:/usr/bin/file
           g++-mingw-w64-x86-64-posix:/usr/bin/x86_64-w64-mingw32-g++-posix)
testing=(libgtest-dev:/usr/include/gtest/gtest.h clang:/usr/bin/clang libclang-rt-14-dev:/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a
         binutils:/usr/bin/nm time:/usr/bin/time python3:/usr/bin/python3
         nodejs:/usr/bin/node npm:/usr/bin/npm
         g++-mingw-w64-x86-64-posix:/usr/bin/x86_64-w64-mingw32-g++-posix
         g++-mingw-w64-i686-posix:/usr/bin/i686-w64-mingw32-g++-posix
         wine:/usr/bin/wine wine64:/usr/lib/wine/wine64
         util-linux:/usr/bin/setpriv librsvg2-bin:/usr/bin/rsvg-convert
         fonts-dejavu-core:/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf lintian:/usr/bin/lintian
         groff:/usr/bin/groff man-db:/usr/bin/man pkg-config:/usr/bin/pkg-config
         gdal-bin:/usr/bin/ogrinfo strace:/usr/bin/strace proj-bin:/usr/bin/cs2cs)
wanted=("${base[@]}")
[ "$mode" = test ] && wanted+=("${testing[@]}" "${packaging[@]}")
[ "$mode" = package ] && wanted+=("${packaging[@]}")
missing=()
for entry in "${wanted[@]}"; do
  pkg=${entry%%:*}; file=${entry#*:}
  # npm may come with the machine's own Node.js rather than Debian's.
  if [ "$pkg" = nodejs ] && command -v node >/dev/null; then continue; fi
  if [ "$pkg" = npm ] && command -v npm >/dev/null; then continue; fi
  [ -e "$file" ] || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

if [ "$mode" = demo ]; then
  cmake --preset demo >/dev/null
  cmake --build --preset demo
  bin=build/demo
  demo=build/demo/sample
  rm -rf "$demo"
  # Four adjoining tiles of one survey, a 2 x 2 grid: same format, scales and offsets.
  scripts/demo_tiles.sh "$bin/lasgen" "$demo"
  # A look at the list before the merge: the table, a map and a tile index.
  "$bin/tilemap" "$demo/tiles.txt" --svg "$demo/tiles.svg" --geojson "$demo/tiles.geojson"
  echo
  echo "Map of the tiles: $PWD/$demo/tiles.svg (open it in a web browser)"
  echo "Tile index for GIS software: $PWD/$demo/tiles.geojson"
  echo
  "$bin/Zandrel" "$demo/tiles.txt" "$demo/merged.las"
  echo
  echo
  echo "Merged header:"
  "$bin/lashdr" "$demo/merged.las"
  exit 0
fi

if [ "$mode" = package ]; then
  rm -rf build/packages
  # The Debian packages (zandrel, libkelvane-lidar1, libkelvane-lidar-dev):
  # built for /usr, so that the library lands in the multiarch folder; their
  # dependencies come from dpkg-shlibdeps.
  cmake -S . -B build/package-deb -DCMAKE_BUILD_TYPE=Release -DZANDREL_BUILD_TESTS=OFF \
    -DZANDREL_WITH_PROJ=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
  cmake --build build/package-deb -j2
  (cd build/package-deb && cpack -G DEB -B "$PWD/../packages" >/dev/null)
  # The Windows zip, from the 64-bit MinGW build, which has no PROJ.
  cmake -S . -B build/package-win64 -DCMAKE_BUILD_TYPE=Release -DZANDREL_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake >/dev/null
  cmake --build build/package-win64 -j2
  (cd build/package-win64 && cpack -G ZIP -B "$PWD/../packages" >/dev/null)
  rm -rf build/packages/_CPack_Packages
  ls -l build/packages
  exit 0
fi

# The full suite: Release, then everything again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the fuzz smoke run, the independent reader
# and the Windows build under Wine. After each of the two suites, a word on
# what it skipped: the real-file cases need ../shared/testdata/las beside
# the clone.
if [ -f tests/reader/package-lock.json ]; then
  (cd tests/reader && npm ci --no-audit --no-fund --loglevel=error)
fi
for suite in release asan; do
  rm -f "build/$suite/junit.xml"
  status=0
  cmake --workflow --preset "$suite" || status=$?
  if [ -f "build/$suite/junit.xml" ]; then python3 scripts/test_summary.py "$suite" "build/$suite/junit.xml"; fi
  [ "$status" -eq 0 ] || exit "$status"
done
for extra in .ci/fuzz.sh .ci/windows.sh .ci/package.sh; do
  [ -x "$extra" ] && "$extra"
done
echo "All test suites passed"

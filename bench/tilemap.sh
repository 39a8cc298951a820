#!/usr/bin/env bash
# Times tilemap, with the map and the tile index, on the lists that measure
# it: a grid of 10,000 tiles of 1 km (each numbered on the map), the same
# grid with every tile in EPSG 26915 (one system, resolved once, for the map
# and the index), and 50,000 copies of one tile (1,249,975,000 overlapping
# pairs, drawn as one area).
# Prints, for each, the wall time, the processor time and the peak resident
# set of each repetition.
#
#   bench/tilemap.sh [--reps N] [--build DIR] [--lists "grid system copies"]
#
# The tiles are made with lasgen (the grid) and copied (the copies) into a
# folder under ${TMPDIR:-/tmp}, removed at the end.
set -euo pipefail

REPS=3
LISTS="grid system copies"
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$SRC/build/release
while [[ $# -gt 0 ]]; do
    case $1 in
    --reps) REPS=$2; shift ;;
    --build) BUILD=$2; shift ;;
    --lists) LISTS=$2; shift ;;
    *) echo "usage: $0 [--reps N] [--build DIR] [--lists \"grid system copies\"]" >&2; exit 2 ;;
    esac
    shift
done
for program in tilemap lasgen; do
    [[ -x $BUILD/$program ]] || { echo "$BUILD/$program missing: build first (cmake --build --preset release)" >&2; exit 2; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-tilemap-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM

echo "Making the lists in $WORK" >&2
mkdir -p "$WORK/grid" "$WORK/system" "$WORK/copies"
for list in grid system; do
    [[ " $LISTS " == *" $list "* ]] || continue
    system=()
    [[ $list == system ]] && system=(--epsg 26915)
    for ((row = 0; row < 100; ++row)); do
        for ((col = 0; col < 100; ++col)); do
            name=$(printf '%s/t%02d_%02d.las' "$list" "$row" "$col")
            "$BUILD/lasgen" --out "$WORK/$name" --points 200 --seed $((row * 100 + col + 1)) \
                --offset 500000,4000000,0 --tile-origin $((500000 + 1000 * col)),$((4000000 + 1000 * row)) \
                --tile-size 1000 "${system[@]}" >/dev/null
            echo "$name"
        done
    done >"$WORK/$list.txt"
done
if [[ " $LISTS " == *" copies "* ]]; then
    "$BUILD/lasgen" --out "$WORK/copies/tile.las" --points 5 --offset 500000,4000000,0 \
        --tile-origin 500000,4000000 --tile-size 1000 >/dev/null
    python3 - "$WORK" <<'EOF'
import os, sys
work = sys.argv[1]
tile = open(os.path.join(work, "copies", "tile.las"), "rb").read()
with open(os.path.join(work, "copies.txt"), "w") as names:
    for k in range(50000):
        name = "copies/copy%05d.las" % k
        open(os.path.join(work, name), "wb").write(tile)
        names.write(name + "\n")
EOF
fi

printf '%-28s %4s %8s %8s %9s\n' list rep "wall s" "cpu s" "RSS MiB"
for list in $LISTS; do
    find "$WORK/$list" -name '*.las' -exec cat {} + >/dev/null  # a warm cache
    for ((r = 1; r <= REPS; ++r)); do
        (cd "$WORK" && /usr/bin/time -f '%e %U %S %M' -o "$WORK/time" \
            "$BUILD/tilemap" "$list.txt" --svg "$list.svg" --geojson "$list.geojson" >/dev/null)
        read -r wall user sys rss <"$WORK/time"
        case $list in
        grid) label="10,000-tile grid" ;;
        system) label="10,000 tiles in EPSG 26915" ;;
        *) label="50,000 copies of one tile" ;;
        esac
        awk -v l="$label" -v r="$r" -v w="$wall" -v u="$user" -v s="$sys" -v m="$rss" \
            'BEGIN { printf "%-28s %4d %8.2f %8.2f %9.1f\n", l, r, w, u + s, m / 1024 }'
    done
done
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

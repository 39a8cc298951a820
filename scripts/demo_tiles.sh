#!/usr/bin/env bash
# The demo's survey: four adjoining 1 km tiles of a 2 x 2 grid in UTM zone
# 11 north (EPSG 32611, declared in each file), one LAS 1.2 file of point
# format 3 each, and the list that names them. The demo and the tests make them with this one command line.
#   demo_tiles.sh LASGEN FOLDER
# writes FOLDER/tile1.las .. tile4.las and FOLDER/tiles.txt.
set -euo pipefail
lasgen=$1 folder=$2
mkdir -p "$folder"
i=0
for y in 4000000 4001000; do
  for x in 500000 501000; do
    i=$((i + 1))
    "$lasgen" --out "$folder/tile$i.las" --points $((20000 * i)) --seed "$i" \
      --scale 0.01,0.01,0.01 --offset 500000,4000000,0 --tile-origin "$x,$y" --tile-size 1000 --epsg 32611
  done
done
printf '%s\n' "$folder"/tile{1,2,3,4}.las >"$folder/tiles.txt"

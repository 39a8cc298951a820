#!/usr/bin/env bash
# The merge with coordinate systems judged through PROJ against the merge of
# an earlier revision, side by side in one run: 10,000 tiles of 1,000 points
# and 8 files of 255 MiB, every file declaring EPSG 26915 in GeoTIFF keys.
# Both programs merge the same inputs, alternately, from a warm cache into
# /dev/shm (or --dir), and their outputs are checked equal.
#
#   bench/systems.sh [--before REV] [--reps N] [--dir DIR] [--quick]
#
# --before REV  the revision to compare with (default: the one before the
#               resolver of coordinate systems came in)
# --reps N      repetitions of each case (default 7)
# --dir DIR     where the inputs and outputs go (default /dev/shm)
# --quick       500 tiles and 8 files of 16 MiB, one repetition: a smoke test
set -euo pipefail

BEFORE=""
REPS=7
DIR_BASE=/dev/shm
QUICK=0
while (($#)); do
    case $1 in
    --before) BEFORE=$2; shift ;;
    --reps) REPS=$2; shift ;;
    --dir) DIR_BASE=$2; shift ;;
    --quick) QUICK=1; REPS=1 ;;
    *) echo "usage: $0 [--before REV] [--reps N] [--dir DIR] [--quick]" >&2; exit 2 ;;
    esac
    shift
done

SRC=$(cd "$(dirname "$0")/.." && pwd)
BEFORE=${BEFORE:-$(git -C "$SRC" rev-parse "$(git -C "$SRC" log --diff-filter=A --format=%H -- geo/crs_resolver.cpp | tail -1)~")}
WORK=$(mktemp -d "$DIR_BASE/zandrel-systems.XXXXXX")
OLD_SRC=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-before.XXXXXX")
trap 'rm -rf "$WORK"; git -C "$SRC" worktree remove --force "$OLD_SRC" 2>/dev/null || rm -rf "$OLD_SRC"' EXIT

# Both programs built alike, Release.
build() {
    cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DZANDREL_BUILD_TESTS=OFF >/dev/null
    cmake --build "$2" -j2 --target Zandrel lasgen >/dev/null
}
echo "Building this tree and $BEFORE" >&2
build "$SRC" "$SRC/build/bench-systems"
git -C "$SRC" worktree add --detach "$OLD_SRC" "$BEFORE" >/dev/null 2>&1
build "$OLD_SRC" "$OLD_SRC/build"
AFTER_BIN=$SRC/build/bench-systems/Zandrel
BEFORE_BIN=$OLD_SRC/build/Zandrel
LASGEN=$SRC/build/bench-systems/lasgen

MIB=$((1 << 20))
RECORD=34
if ((QUICK)); then SMALL_FILES=500 BIG_POINTS=$((16 * MIB / RECORD)); else SMALL_FILES=10000 BIG_POINTS=$((256 * MIB / RECORD)); fi

# gen FOLDER COUNT POINTS: tiles of a grid, each declaring EPSG 26915.
gen() {
    local dir=$1 count=$2 points=$3
    mkdir -p "$dir"
    for ((i = 0; i < count; ++i)); do
        "$LASGEN" --out "$(printf '%s/%05d.las' "$dir" "$i")" --points "$points" --seed $((i + 1)) --epsg 26915 \
            --tile-origin $((500000 + (i % 100) * 100)),$((4000000 + (i / 100) * 100)) --tile-size 100 >/dev/null
    done
    printf '%s\n' "$dir"/*.las >"$dir.list"
}

# One timed run: "<wall seconds> <CPU seconds, user and system> <max RSS KiB>".
timed() {
    local tf; tf=$(mktemp "${TMPDIR:-/tmp}/zandrel-time.XXXXXX")
    local t0 t1
    t0=$(date +%s%N)
    /usr/bin/time -v -o "$tf" "$@" >/dev/null
    t1=$(date +%s%N)
    echo "$(((t1 - t0) / 1000))e-6 $(awk '/User time|System time/ {cpu += $NF} /Maximum resident set size/ {rss = $NF}
        END {print cpu, rss}' "$tf")"
    rm -f "$tf"
}

RESULTS=$WORK/results
# case NAME LIST: both programs, alternately; the outputs compared once.
run_case() {
    local name=$1 list=$2
    cat $(cat "$list") >/dev/null
    "$BEFORE_BIN" "$list" "$WORK/before.las" >/dev/null
    "$AFTER_BIN" "$list" "$WORK/after.las" >/dev/null
    cmp -s "$WORK/before.las" "$WORK/after.las" || { echo "$name: the outputs differ" >&2; exit 1; }
    rm -f "$WORK/before.las" "$WORK/after.las"
    # Each output is removed as soon as it is written: two outputs of 2 GiB
    # side by side in /dev/shm made the second run of a pair up to four
    # times slower, whichever program it was.
    for ((r = 0; r < REPS; ++r)); do
        local b a
        if ((r % 2 == 0)); then
            b=$(timed "$BEFORE_BIN" "$list" "$WORK/out.las"); rm "$WORK/out.las"
            a=$(timed "$AFTER_BIN" "$list" "$WORK/out.las"); rm "$WORK/out.las"
        else
            a=$(timed "$AFTER_BIN" "$list" "$WORK/out.las"); rm "$WORK/out.las"
            b=$(timed "$BEFORE_BIN" "$list" "$WORK/out.las"); rm "$WORK/out.las"
        fi
        echo "$name $b $a" >>"$RESULTS"
    done
}

echo "Writing the inputs in $WORK" >&2
gen "$WORK/small" "$SMALL_FILES" 1000
run_case "merge ${SMALL_FILES}x1000pts" "$WORK/small.list"
rm -rf "$WORK/small"
gen "$WORK/big" 8 "$BIG_POINTS"
run_case "merge 8x$((BIG_POINTS * RECORD / MIB))MiB" "$WORK/big.list"

python3 - "$RESULTS" "$BEFORE" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'EOF'
import statistics, sys
path, before, cpus, load = sys.argv[1:]
rows = {}
for line in open(path):
    *name, bt, bc, br, at, ac, ar = line.split()
    rows.setdefault(" ".join(name), []).append((float(bt), float(bc), int(br), float(at), float(ac), int(ar)))
print(f"Before: {before[:12]}; {cpus} CPUs; load average at the end: {load}")
print(f"{'case':<22} {'reps':>4} {'before s':>9} {'after s':>9} {'ratio':>6}   {'before cpu':>10} {'after cpu':>9} "
      f"{'ratio':>6}   {'RSS before':>10} {'RSS after':>9}")
med = statistics.median
for name, reps in rows.items():
    bw, aw = med(r[0] for r in reps), med(r[3] for r in reps)
    bc, ac = med(r[1] for r in reps), med(r[4] for r in reps)
    print(f"{name:<22} {len(reps):>4} {bw:>9.3f} {aw:>9.3f} {aw / bw:>6.3f}   {bc:>10.3f} {ac:>9.3f} {ac / bc:>6.3f}   "
          f"{max(r[2] for r in reps) / 1024:>9.1f}M {max(r[5] for r in reps) / 1024:>8.1f}M")
print("ratio: after/before of the median wall and CPU (user + system) seconds, the two run alternately;")
print("RSS: the largest maximum resident set size of the repetitions")
EOF

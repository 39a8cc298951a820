#!/usr/bin/env bash
# Runs the Linux Zandrel and the Windows Zandrel.exe (under wine) on the same
# cases and compares what each leaves behind: standard output, exit status,
# and every file in the case's folder (the output's bytes, an existing output
# kept or replaced, no temporary file left).
#
#   run_e2e.sh ZANDREL LASGEN ZANDREL_EXE SCRATCH_DIR
#
# Environment: WINE (default /usr/lib/wine/wine64), WINEPREFIX (default
# SCRATCH_DIR/../wine).
#
# The Windows C runtime writes standard output in text mode: every line end
# "\n" reaches the pipe as "\r\n". The Linux output is compared after that
# one translation; nothing else may differ.
set -u
zandrel=$(realpath "$1") lasgen=$(realpath "$2") exe=$(realpath "$3") scratch=$(realpath -m "$4")
wine=${WINE:-/usr/lib/wine/wine64}
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$(realpath -m "$scratch/../wine")}
wineserver=$(dirname "$wine")/wineserver

rm -rf "$scratch" && mkdir -p "$scratch/src" || exit 1
# One wine server for all the runs: starting one for each costs seconds.
"$wineserver" -p 120 2>/dev/null
trap '"$wineserver" -k 2>/dev/null' EXIT

src=$scratch/src
gen() { "$lasgen" --out "$src/$1" "${@:2}" || exit 1; }

failures=0 cases=0

# run_case NAME STATUS ARG... : the case's files are those in
# $scratch/NAME.in, which both programs see in a copy of their own, run from
# inside it. STATUS is the exit status both must give: 0, where the output
# (the last argument) must then be a LAS file, or 255, where the folder must
# be left as it was.
run_case() {
  local name=$1 expected=$2
  shift 2
  local dir=$scratch/$name
  cases=$((cases + 1))
  rm -rf "$dir.linux" "$dir.windows"
  # link_copy=1: the copies are hard links, which diff compares without
  # reading them (for a case whose big input the programs only read).
  local cp_options=-a
  [ "${link_copy:-}" = 1 ] && cp_options=-al
  cp $cp_options "$dir.in" "$dir.linux" && cp $cp_options "$dir.in" "$dir.windows" || exit 1
  (cd "$dir.linux" && "$zandrel" "$@" >"$dir.linux.stdout" 2>/dev/null)
  local linux_status=$?
  (cd "$dir.windows" && "$wine" "$exe" "$@" >"$dir.windows.stdout" 2>/dev/null </dev/null)
  local windows_status=$?
  local why=()
  [ "$linux_status" = "$expected" ] || why+=("exit status $linux_status on Linux, $expected expected")
  [ "$windows_status" = "$expected" ] || why+=("exit status $windows_status on Windows, $expected expected")
  if [ "$expected" = 0 ]; then
    [ "$(head -c 4 "$dir.linux/${!#}" 2>/dev/null)" = LASF ] || why+=("no LAS output")
  else
    diff -r "$dir.in" "$dir.linux" >/dev/null || why+=("the failed run changed its folder")
  fi
  ! find "$dir.linux" "$dir.windows" -name '.zandrel-*' | grep -q . || why+=("a temporary file is left")
  # A known difference of the platforms is given as an edit of the Linux text.
  sed -e "${windows_edit:-}" "$dir.linux.stdout" | perl -pe 's/\n/\r\n/' >"$dir.linux.stdout.crlf"
  cmp -s "$dir.linux.stdout.crlf" "$dir.windows.stdout" || why+=("standard output differs")
  diff -r "$dir.linux" "$dir.windows" >/dev/null || why+=("files differ: $(diff -rq "$dir.linux" "$dir.windows" | head -3 | tr '\n' ';')")
  if [ ${#why[@]} -gt 0 ]; then
    failures=$((failures + 1))
    echo "FAIL $name: ${why[*]}"
    diff <(tr -d '\r' <"$dir.linux.stdout") <(tr -d '\r' <"$dir.windows.stdout") | head -10
  else
    echo "ok   $name (exit $linux_status)"
  fi
}

# windows_case NAME MESSAGE ARG... : Zandrel.exe alone refuses with exit
# status 255, the last line of its standard output MESSAGE, and leaves the
# folder as it was: for a rule that root on Linux does not meet.
windows_case() {
  local name=$1 message=$2
  shift 2
  local dir=$scratch/$name
  cases=$((cases + 1))
  rm -rf "$dir.windows"
  cp -a "$dir.in" "$dir.windows" || exit 1
  (cd "$dir.windows" && "$wine" "$exe" "$@" >"$dir.windows.stdout" 2>/dev/null </dev/null)
  local status=$? why=()
  [ "$status" = 255 ] || why+=("exit status $status, 255 expected")
  [ "$(tr -d '\r' <"$dir.windows.stdout" | tail -n 1)" = "$message" ] || why+=("last line is not: $message")
  diff -r "$dir.in" "$dir.windows" >/dev/null || why+=("the failed run changed its folder")
  ! ls -a "$dir.windows" | grep -q '^\.zandrel-' || why+=("a temporary file is left")
  if [ ${#why[@]} -gt 0 ]; then
    failures=$((failures + 1))
    echo "FAIL $name: ${why[*]}"
  else
    echo "ok   $name (Windows alone, exit $status)"
  fi
}

# new_case NAME FILE... : a case folder holding copies of generated files.
new_case() {
  local dir=$scratch/$1.in
  mkdir -p "$dir" || exit 1
  for f in "${@:2}"; do cp "$src/$f" "$dir/" || exit 1; done
}
list() { printf '%s\n' "${@:2}" >"$scratch/$1.in/list.txt"; }

# Successful merges: every version and format, the first input with a
# variable-length record (and the CC DD signature in LAS 1.0), an empty input.
for vf in 1.0/0 1.0/1 1.1/0 1.1/1 1.2/0 1.2/1 1.2/2 1.2/3; do
  v=${vf%/*} f=${vf#*/} tag=v${v/./}_f$f
  sig=()
  [ "$v" = 1.0 ] && sig=(--signature)
  gen "${tag}_a.las" --version "$v" --format "$f" --points 3000 --seed 21 --vlr-bytes 200 "${sig[@]}"
  gen "${tag}_b.las" --version "$v" --format "$f" --points 0 --seed 22
  gen "${tag}_c.las" --version "$v" --format "$f" --points 1234 --seed 23 --vlr-bytes 17
  new_case "merge_$tag" "${tag}_a.las" "${tag}_b.las" "${tag}_c.las"
  list "merge_$tag" "${tag}_a.las" "${tag}_b.las" "${tag}_c.las"
  run_case "merge_$tag" 0 list.txt out.las
done

gen big.las --version 1.2 --format 1 --points 400000 --seed 31
new_case listed_twice big.las v12_f1_c.las
list listed_twice big.las v12_f1_c.las big.las
run_case listed_twice 0 list.txt merged.las

new_case only_empty_inputs v12_f0_b.las
cp "$src/v12_f0_b.las" "$scratch/only_empty_inputs.in/other.las"
list only_empty_inputs v12_f0_b.las other.las
run_case only_empty_inputs 0 list.txt out.las

new_case replaced_on_success v12_f3_a.las v12_f3_c.las
list replaced_on_success v12_f3_a.las v12_f3_c.las
echo "an older output" >"$scratch/replaced_on_success.in/out.las"
run_case replaced_on_success 0 list.txt out.las

# An output in a subfolder replaced: the replacement is made beside it and
# swapped in by ReplaceFile, nothing left.
new_case replaced_in_subfolder v12_f1_a.las v12_f1_c.las
list replaced_in_subfolder v12_f1_a.las v12_f1_c.las
mkdir "$scratch/replaced_in_subfolder.in/sub" && echo "an older output" >"$scratch/replaced_in_subfolder.in/sub/out.las"
run_case replaced_in_subfolder 0 list.txt sub/out.las

# Failures: each ends with status -1 (255) and leaves the folder as it was.
new_case wrong_argument_count v12_f0_a.las
run_case wrong_argument_count 255 list.txt

new_case missing_list v12_f0_a.las
run_case missing_list 255 absent.txt out.las

new_case empty_list v12_f0_a.las
: >"$scratch/empty_list.in/list.txt"
run_case empty_list 255 list.txt out.las

new_case one_input v12_f0_a.las
list one_input v12_f0_a.las
run_case one_input 255 list.txt out.las

new_case bad_output_extension v12_f0_a.las v12_f0_c.las
list bad_output_extension v12_f0_a.las v12_f0_c.las
run_case bad_output_extension 255 list.txt out.txt

new_case bad_input_extension v12_f0_a.las
cp "$src/v12_f0_c.las" "$scratch/bad_input_extension.in/v12_f0_c.lax"
list bad_input_extension v12_f0_a.las v12_f0_c.lax
run_case bad_input_extension 255 list.txt out.las

new_case missing_input v12_f0_a.las
list missing_input v12_f0_a.las absent.las
run_case missing_input 255 list.txt out.las

new_case type_differs v12_f0_a.las v12_f1_c.las
list type_differs v12_f0_a.las v12_f1_c.las
run_case type_differs 255 list.txt out.las

gen scale.las --version 1.2 --format 0 --points 10 --scale 0.001,0.01,0.01
new_case scale_differs_output_kept v12_f0_a.las scale.las
list scale_differs_output_kept v12_f0_a.las scale.las
echo "an existing output" >"$scratch/scale_differs_output_kept.in/out.las"
run_case scale_differs_output_kept 255 list.txt out.las

gen offset.las --version 1.2 --format 0 --points 10 --offset 0,0,5
new_case offset_differs v12_f0_a.las offset.las
list offset_differs v12_f0_a.las offset.las
run_case offset_differs 255 list.txt out.las

new_case output_is_input v12_f0_a.las v12_f0_c.las
list output_is_input v12_f0_a.las v12_f0_c.las
run_case output_is_input 255 list.txt v12_f0_c.las

new_case not_a_las_file v12_f0_a.las
head -c 300 /dev/zero >"$scratch/not_a_las_file.in/zeros.las"
list not_a_las_file v12_f0_a.las zeros.las
run_case not_a_las_file 255 list.txt out.las

new_case truncated_input v12_f0_a.las
head -c 2000 "$src/v12_f0_c.las" >"$scratch/truncated_input.in/short.las"
list truncated_input v12_f0_a.las short.las
run_case truncated_input 255 list.txt out.las

# A file past 4 GiB (sparse: it takes no disk), one byte short of the records
# its header counts: its size must be read with 64 bits to be reported right.
new_case input_past_4GiB_short v12_f3_a.las
"$lasgen" --out "$scratch/input_past_4GiB_short.in/huge.las" --version 1.2 --format 3 --points 130000000 --sparse &&
  truncate -s -1 "$scratch/input_past_4GiB_short.in/huge.las" || exit 1
list input_past_4GiB_short v12_f3_a.las huge.las
link_copy=1 run_case input_past_4GiB_short 255 list.txt out.las
tr -d '\r' <"$scratch/input_past_4GiB_short.windows.stdout" | grep -F "the file holds 4420000226" >/dev/null ||
  { echo "FAIL input_past_4GiB_short: the size past 4 GiB is not reported"; failures=$((failures + 1)); }
rm -rf "$scratch"/input_past_4GiB_short.*

new_case crlf_list v12_f2_a.las v12_f2_c.las
printf 'v12_f2_a.las\r\nv12_f2_c.las\r\n' >"$scratch/crlf_list.in/list.txt"
run_case crlf_list 0 list.txt out.las

new_case input_in_subfolder v12_f2_a.las
mkdir "$scratch/input_in_subfolder.in/sub" && cp "$src/v12_f2_c.las" "$scratch/input_in_subfolder.in/sub/"
list input_in_subfolder v12_f2_a.las sub/v12_f2_c.las
run_case input_in_subfolder 0 list.txt sub/out.las

new_case input_is_folder v12_f0_a.las
mkdir "$scratch/input_is_folder.in/folder.las"
list input_is_folder v12_f0_a.las folder.las
run_case input_is_folder 255 list.txt out.las

new_case list_is_folder v12_f0_a.las
mkdir "$scratch/list_is_folder.in/list.txt"
# The Windows C runtime does not open a folder as a stream; Linux opens it and
# the first read fails.
windows_edit='s/^Failed to read list file list.txt$/Cannot open input ASCII file list.txt for reading/' \
  run_case list_is_folder 255 list.txt out.las

new_case output_is_folder v12_f0_a.las v12_f0_c.las
list output_is_folder v12_f0_a.las v12_f0_c.las
mkdir "$scratch/output_is_folder.in/out.las"
run_case output_is_folder 255 list.txt out.las

# An output with the read-only attribute is refused and left as it was.
new_case read_only_output v12_f0_a.las v12_f0_c.las
list read_only_output v12_f0_a.las v12_f0_c.las
echo "a protected output" >"$scratch/read_only_output.in/out.las"
chmod 444 "$scratch/read_only_output.in/out.las"
windows_case read_only_output "Cannot open binary file out.las for writing" list.txt out.las

# Coordinate systems, on real files where they are present beside the
# project: a file in another system is refused; a file without a declaration
# merges with a warning.
testdata=$(cd "$(dirname "$0")" && pwd)/../../../shared/testdata/las
if [ -d "$testdata" ]; then
  # real_case NAME FILE... : a case folder holding copies of real files.
  real_case() {
    mkdir -p "$scratch/$1.in" || exit 1
    for f in "${@:2}"; do cp "$testdata/$f" "$scratch/$1.in/" || exit 1; done
    list "$@"
  }
  real_case coordinate_system_differs v12_f1_autzen106.las v12_f1_autzen106_gap787.las
  run_case coordinate_system_differs 255 list.txt out.las
  real_case coordinate_system_undeclared v12_f3.las v12_f3_novlr.las v12_f3_offgrid_extent.las
  run_case coordinate_system_undeclared 0 list.txt out.las
else
  echo "real-file cases skipped: ../shared/testdata/las is absent (the two coordinate system cases)"
fi

echo "$((cases - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]

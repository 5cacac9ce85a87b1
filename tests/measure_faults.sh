#!/usr/bin/env bash
# eclipse-measure under real faults, on the real binary: a size limit, a full
# device, an output that is also an input, a FIFO and /dev/zero as night
# files, hostile rows, names that must round-trip, a run stopped by Ctrl+C,
# many jobs under an address-space limit, profile threads that cannot
# start. Under every fault: no earlier result lost, no torn or partial file
# left, exit code 1 with the reason.
#   measure_faults.sh EclipseMeasure MakeEclipses [sanitized]
set -uo pipefail
measure=$1
make_eclipses=$2
sanitized=${3:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# No file of a SafeFile may stay behind.
no_parts() { if find . -name '*.part-*' | grep -q .; then fail "$1: partial files left: $(find . -name '*.part-*')"; fi; }
expect_rc() { [ "$2" = "$3" ] || fail "$1: exit code $2, expected $3"; }
expect_in() { grep -qF -- "$2" "$3" || { fail "$1: '$2' not in $3:"; cat "$3"; }; }

# Three photographs that measure `ok` (exit code 0 when nothing fails): the
# generator's ramp-edged umbra is no penumbra, and on most of its scenes the
# penumbra's model flags k.
"$make_eclipses" ph 3 800x600 114 >/dev/null || exit 1
"$measure" --quiet --csv night.csv ph/*.jpg >out.txt 2>err.txt
expect_rc "a plain run" $? 0
cp night.csv old.csv

# 1. The CSV under a size limit and on a full device: the old file stays.
prlimit --fsize=300 "$measure" --quiet --csv night.csv ph/*.jpg >/dev/null 2>err.txt
expect_rc "CSV under a size limit" $? 1
expect_in "CSV under a size limit" "File too large" err.txt
cmp -s night.csv old.csv || fail "CSV under a size limit: the old CSV changed"
"$measure" --quiet --csv /dev/full ph/*.jpg >/dev/null 2>err.txt
expect_rc "CSV on /dev/full" $? 1
expect_in "CSV on /dev/full" "No space left on device" err.txt
no_parts "CSV"

# 2. An output that is also an input is refused and the input is untouched.
cp ph/sim-114.jpg photo-copy.jpg
"$measure" --quiet --csv photo-copy.jpg ph/sim-115.jpg photo-copy.jpg >/dev/null 2>err.txt
expect_rc "CSV over a photograph" $? 1
cmp -s photo-copy.jpg ph/sim-114.jpg || fail "CSV over a photograph: the photograph was overwritten"
# `--csv *.jpg`: the first photograph became the CSV's name.
"$measure" --quiet --csv photo-copy.jpg ph/sim-115.jpg >/dev/null 2>err.txt
expect_rc "CSV named as the first photograph" $? 1
expect_in "CSV named as the first photograph" "is a photograph" err.txt
cmp -s photo-copy.jpg ph/sim-114.jpg || fail "CSV named as the first photograph: the photograph was overwritten"
# A named pipe as the CSV is written into, not waited on to be read.
mkfifo csvpipe
timeout 20 cat csvpipe >piped.csv &
timeout 20 "$measure" --quiet --csv csvpipe ph/sim-115.jpg >/dev/null 2>err.txt
expect_rc "CSV into a named pipe" $? 0
wait
expect_in "CSV into a named pipe" "moon_x" piped.csv
cp old.csv night2.csv
"$measure" --summary --csv night2.csv night2.csv >/dev/null 2>err.txt
expect_rc "summary CSV over its input" $? 1
cmp -s night2.csv old.csv || fail "summary CSV over its input: the night file was overwritten"
# `--summary --csv run*.csv`: the first night file became the output's name.
"$measure" --quiet --csv run1.csv ph/sim-114.jpg >/dev/null 2>&1
"$measure" --quiet --csv run2.csv ph/sim-115.jpg >/dev/null 2>&1
cp run1.csv run1-copy.csv
"$measure" --summary --csv run1.csv run2.csv >/dev/null 2>err.txt
expect_rc "summary CSV named as the first night file" $? 1
expect_in "summary CSV named as the first night file" "holds 1 measurement that none of the files read holds" err.txt
cmp -s run1.csv run1-copy.csv || fail "summary CSV named as the first night file: it was overwritten"
# Nor may the summary's CSV or plot replace a photograph.
for output in "--csv CSV" "--plot plot"; do
  "$measure" --summary ${output% *} photo-copy.jpg run2.csv >/dev/null 2>err.txt
  expect_rc "summary $output over a photograph" $? 1
  expect_in "summary $output over a photograph" "is a photograph and would be replaced by the ${output#* }" err.txt
  cmp -s photo-copy.jpg ph/sim-114.jpg || fail "summary $output over a photograph: the photograph was overwritten"
done
# A summary's CSV written again over the same files is replaced.
"$measure" --summary --csv all.csv run1.csv run2.csv >/dev/null 2>&1
"$measure" --summary --csv all.csv run2.csv run1.csv >/dev/null 2>err.txt
expect_rc "summary CSV written again" $? 0
expect_in "summary CSV written again" "sim-115.jpg" all.csv

# 3. Overlays that cannot be written: the measurements stand, no torn
#    overlay stays, the reason is given.
prlimit --fsize=20000 "$measure" --quiet --csv /dev/null --overlay ov ph/*.jpg >out.txt 2>err.txt
expect_rc "overlays under a size limit" $? 1
expect_in "overlays under a size limit" "3 of 3 photographs measured" out.txt
expect_in "overlays under a size limit" "cannot write the overlay" err.txt
[ -z "$(ls -A ov)" ] || fail "overlays under a size limit: files left: $(ls ov)"
"$measure" --quiet --overlay ph/sim-114.jpg/x ph/sim-115.jpg >/dev/null 2>err.txt
expect_rc "overlay folder in a file" $? 1
expect_in "overlay folder in a file" "is not a folder" err.txt

# 4. Standard output that cannot be written.
"$measure" --quiet ph/sim-114.jpg >/dev/full 2>err.txt
expect_rc "standard output full" $? 1
"$measure" --summary old.csv >/dev/full 2>err.txt
expect_rc "summary's standard output full" $? 1

# 5. Night files that are no files: refused at once, not waited on or read.
mkfifo fifo
timeout 20 "$measure" --summary fifo old.csv >out.txt 2>err.txt
expect_rc "a FIFO as a night file" $? 1
expect_in "a FIFO as a night file" "not a regular file" err.txt
expect_in "a FIFO as a night file" "3 measurements read" out.txt
timeout 20 "$measure" --summary /dev/zero >/dev/null 2>err.txt
expect_rc "/dev/zero as a night file" $? 1

# 6. Hostile rows: each refused with its line and reason, the rest summed
#    up; values that differ by an ulp still give a plot.
# The first measured row with one column (by its name) set to a value.
put() {
  awk -F, -v OFS=, -v name="$1" -v value="$2" \
    'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == name) c = i; next } NR == 2 { $c = value; print }' old.csv >>"$3"
}
head -1 old.csv >hostile.csv
put moon_r 0 hostile.csv
put moon_r "$(printf '9%.0s' {1..400})" hostile.csv
put k 1e308 hostile.csv
put k_sd 1e-200 hostile.csv
put time 2024-13-45T99:99:99+99:99 hostile.csv
sed -n 2p old.csv >>hostile.csv
timeout 60 "$measure" --summary --plot hostile.svg hostile.csv >out.txt 2>err.txt
expect_rc "hostile rows" $? 1
[ "$(grep -c 'hostile.csv, line' err.txt)" = 5 ] || { fail "hostile rows: not five refusals"; cat err.txt; }
expect_in "hostile rows" "1 measurement read" out.txt
grep -qi 'nan\|inf' out.txt && fail "hostile rows: nan or inf printed"
head -1 old.csv >ulp.csv
put k 2.7000000000000002 ulp.csv
put k 2.7 ulp.csv
timeout 60 "$measure" --summary --plot ulp.svg ulp.csv >/dev/null 2>err.txt
expect_rc "rows an ulp apart" $? 0
grep -q '</svg>' ulp.svg || fail "rows an ulp apart: no whole SVG"

# 7. The SVG and the summary's CSV under a size limit: the old ones stay.
"$measure" --summary --plot plot.svg --csv sum.csv old.csv >/dev/null 2>&1
cp plot.svg plot-old.svg
cp sum.csv sum-old.csv
prlimit --fsize=500 "$measure" --summary --plot plot.svg --csv sum.csv night.csv night.csv >/dev/null 2>err.txt
expect_rc "SVG under a size limit" $? 1
expect_in "SVG under a size limit" "File too large" err.txt
cmp -s sum.csv sum-old.csv || fail "summary CSV under a size limit: the old one changed"
cmp -s plot.svg plot-old.svg || fail "SVG under a size limit: the old plot changed"
"$measure" --summary --plot /dev/full old.csv >/dev/null 2>err.txt
expect_rc "SVG on /dev/full" $? 1
no_parts "summary outputs"

# 8. Names round-trip, byte for byte: a newline and umlauts, through the
#    CSV (UTF-8 both ways) and the summary's CSV.
odd=$'Mond_\xc3\xa4_\xc3\xbc\nzwei.jpg'
cp ph/sim-115.jpg "$odd"
"$measure" --quiet --csv odd.csv "$odd" >/dev/null 2>&1
"$measure" --summary --csv odd2.csv odd.csv >out.txt 2>err.txt
expect_rc "an odd name through the summary" $? 0
cmp -s odd.csv odd2.csv || {
  # The summary writes what it read; columns it does not keep are empty.
  first=$(sed -n '2,3p' odd.csv | cut -d, -f1) second=$(sed -n '2,3p' odd2.csv | cut -d, -f1)
  [ "$first" = "$second" ] || fail "an odd name: '$first' became '$second'"
}

# 9. A run stopped by Ctrl+C: the old CSV as it was, nothing partial left.
mkdir many
for i in $(seq 1 40); do ln -s ../ph/sim-116.jpg many/p$i.jpg; done
cp old.csv stopped.csv
"$measure" --quiet --jobs 1 --csv stopped.csv --overlay ovs many/*.jpg >/dev/null 2>&1 &
pid=$!
sleep 1.5
kill -INT $pid
wait $pid
rc=$?
[ $rc -ne 0 ] || fail "Ctrl+C: the run ended on its own before the signal"
cmp -s stopped.csv old.csv || fail "Ctrl+C: the old CSV changed"
no_parts "Ctrl+C"

# 10. A photograph cut short and written again while it is read (a copy in
#     progress): errors for it, never a crash (the old memory-mapped scan
#     died with SIGBUS in 3 of 40 such runs).
cp ph/sim-114.jpg shrinking.jpg
(while :; do cp ph/sim-114.jpg shrinking.jpg; truncate -s 5000 shrinking.jpg; done) &
writer=$!
crashes=0
for _ in $(seq 1 40); do
  "$measure" --quiet --jobs 2 shrinking.jpg shrinking.jpg shrinking.jpg shrinking.jpg >/dev/null 2>&1
  [ $? -lt 128 ] || crashes=$((crashes + 1))
done
kill $writer
wait $writer 2>/dev/null
[ $crashes -eq 0 ] || fail "a photograph rewritten while read: $crashes of 40 runs crashed"

# 11. Many jobs under an address-space limit: fewer jobs, not an abort.
#     (AddressSanitizer reserves terabytes of address space: not there.)
if [ -z "$sanitized" ]; then
  cp old.csv many.csv
  prlimit --as=$((2 << 30)) "$measure" --quiet --jobs 64 --csv many.csv ph/*.jpg >out.txt 2>err.txt
  expect_rc "64 jobs under a 2 GB address space" $? 0
  expect_in "64 jobs under a 2 GB address space" "3 of 3 photographs measured" out.txt
  [ "$(wc -l <many.csv)" = 4 ] || fail "64 jobs under a 2 GB address space: the CSV has not 4 lines"
fi

# 12. A photograph's profile passes borrow the cores of the 63 jobs that
#     have no photograph; with each thread's stack a gigabyte under a 3 GB
#     address space most of their threads cannot start: their shares run
#     on the job's own thread, and the row is the one a single job gives.
if [ -z "$sanitized" ]; then
  "$measure" --jobs 1 ph/sim-114.jpg >alone.txt 2>&1
  prlimit --stack=$((1 << 30)) --as=$((3 << 30)) "$measure" --jobs 64 ph/sim-114.jpg >lent.txt 2>&1
  expect_rc "profile threads that cannot start" $? 0
  cmp -s alone.txt lent.txt || { fail "profile threads that cannot start: another result"; diff alone.txt lent.txt; }
fi

if [ $failures -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "every fault handled"

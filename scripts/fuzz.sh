#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, makes the seed corpora, replays the kept
# findings, then fuzzes each target (FUZZ_TARGETS, default all eight) for
# FUZZ_SECONDS seconds (default 60).
# A new finding is kept in build/fuzz/findings/<target>/ and fails the run.
# The loader runs with the program's own limits; an input that takes more
# than 1 s or 256 MB is a finding (a decoding bomb that got past them).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build/fuzz}
read -r -a targets <<<"${FUZZ_TARGETS:-jpeg bmp raw fits deep parse titlepage summary}"

bash scripts/install-deps.sh clang libclang-rt-14-dev
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DECLIPSE_FUZZ=ON -DECLIPSE_TESTS=OFF >/dev/null
cmake --build "$build" -j 2
"$build/fuzz/make_seeds" "$build/seeds" >/dev/null

# A small quarantine: the 256 MB limit is meant for the loader, not for
# memory AddressSanitizer holds back to catch use after free.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:quarantine_size_mb=16"
export LSAN_OPTIONS="suppressions=$PWD/.ci/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
status=0
for t in "${targets[@]}"; do
  fuzzer="$build/fuzz/fuzz_$t"
  kept=(fuzz/regressions/$t/*)
  if [ -e "${kept[0]}" ]; then
    "$fuzzer" "${kept[@]}" >"$build/replay-$t.log" 2>&1 || { echo "fuzz_$t: a kept finding fails again:"; tail -30 "$build/replay-$t.log"; status=1; }
  fi
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  echo "== fuzz_$t for $seconds s"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=256 -malloc_limit_mb=256 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$corpus" "$build/seeds/$t" >"$build/fuzz-$t.log" 2>&1; then
    echo "fuzz_$t: a finding, kept in $findings:"
    grep -E 'ERROR|SUMMARY|==[0-9]+==|Test unit written' "$build/fuzz-$t.log" | head -20
    status=1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE|^Done [0-9]+ runs|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$build/fuzz-$t.log" || true
done
exit $status

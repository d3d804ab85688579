#!/usr/bin/env bash
# Fuzzes the whole converter: tools/fuzz.sh SECONDS
#
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), seeds a corpus with the example pictures, the
# test fixtures and a few generated tape files, and fuzzes for SECONDS
# seconds. Every input is converted three times (no option, -k, -rXX) and
# each output checked against the input. Exits non-zero on any finding and
# names the file that reproduces it; that file belongs in tests/fixtures/fuzz/
# once the fault is mended.
#
# Environment: FUZZ_JOBS parallel fuzzing processes (default 1),
# FUZZ_BUILD_JOBS build jobs (default 6).
set -euo pipefail
seconds=${1:?usage: tools/fuzz.sh SECONDS}
cd "$(dirname "$0")/.."

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${FUZZ_BUILD_JOBS:-6}"

work=$PWD/build/fuzz/run
corpus=$work/corpus
seeds=$work/seeds
findings=$work/findings
rm -rf "$seeds" "$findings"
mkdir -p "$corpus" "$seeds" "$findings"
cp examples/*.tap "$seeds"/
find tests/fixtures -type f -name '*.tap' -exec cp {} "$seeds"/ \; 2>/dev/null || true
for seed in 1 2 3 4; do
  build/fuzz/klimp-bigtap "$seed" "$((seed * 12))K" "$seeds/generated-$seed.tap" 2>/dev/null
done

jobs=${FUZZ_JOBS:-1}
extra=()
if ((jobs > 1)); then extra=(-jobs="$jobs" -workers="$jobs"); fi

# New inputs go into $corpus (kept between runs); the seeds stay as they are.
# Run from $work: with several jobs libFuzzer writes its logs there.
status=0
(cd "$work" && ../fuzz/klimp_fuzz -max_total_time="$seconds" -max_len=65536 -timeout=30 -rss_limit_mb=2048 \
  -use_value_profile=1 -print_final_stats=1 -artifact_prefix="$findings/" "${extra[@]}" "$corpus" "$seeds") || status=$?
if ((jobs > 1)); then cat "$work"/fuzz-*.log | grep -E 'ERROR|SUMMARY|failed' || true; fi

shopt -s nullglob
found=("$findings"/*)
if ((status != 0 || ${#found[@]} > 0)); then
  echo "fuzzing found a problem (exit status $status); reproducing inputs:" >&2
  for f in "${found[@]}"; do echo "  $f" >&2; done
  echo "reproduce with: build/fuzz/fuzz/klimp_fuzz FILE" >&2
  exit 1
fi
echo "fuzzing: no finding in ${seconds} s"

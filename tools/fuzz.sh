#!/usr/bin/env bash
# Fuzzes the parsers of outside input: tools/fuzz.sh SECONDS [TARGET...]
#
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes each TARGET for SECONDS seconds
# (default: all of them, one after the other):
#   klimp_fuzz      the whole converter: every input is converted three times
#                   (no option, -k, -rXX), in memory, and each output checked
#                   against the input and the checker's own size oracle;
#                   seeded with the example pictures, the test fixtures and a
#                   few generated tape files.
#   klimp_wav_fuzz  klimp-wav's decoder on arbitrary samples, and TAP files
#                   through its reader, writer, sound and back; seeded with
#                   the examples and a short recording.
#   klimp_fuzz_image  klimp-pic's PNG, JPEG and EXIF reading, and the
#                   resampling of what decodes; seeded with the test pictures,
#                   the drawn ones and the damaged ones of tests/fixtures/pictures.
#   klimp_view_fuzz klimp-view: every input listed, drawn with --png into a
#                   scratch folder and checked with --check against itself,
#                   each run within its bounds; seeded as klimp_fuzz, and
#                   with those seeds converted by klimp.
#   klimp_pack_fuzz klimp-pack's reading and packing of TAP files and of plain
#                   files for --at, every block decoded again and compared;
#                   seeded with the example pictures and a plain file.
#   klimp_web_fuzz  the web page's reading of dropped files: what each is, a
#                   picture's declared size, WAV files read and written again;
#                   seeded with the test pictures, the examples and a WAV file.
# Exits non-zero on any finding and names the file that reproduces it; that
# file belongs in tests/fixtures/fuzz/ once the fault is mended.
#
# Environment: FUZZ_TARGETS the targets when none is named (default all),
# FUZZ_JOBS parallel fuzzing processes (default 1), FUZZ_BUILD_JOBS build
# jobs (default 6). Scratch files go to /dev/shm when it is there.
set -euo pipefail
seconds=${1:?usage: tools/fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
if ((${#targets[@]} == 0)); then read -r -a targets <<<"${FUZZ_TARGETS:-klimp_fuzz klimp_wav_fuzz klimp_fuzz_image klimp_view_fuzz klimp_pack_fuzz klimp_web_fuzz}"; fi
cd "$(dirname "$0")/.."

# klimp-view's runs emulate up to the file's whole cycle budget, three
# times: its inputs stay smaller than the converter's.
declare -A max_len=([klimp_fuzz]=131072 [klimp_wav_fuzz]=16384 [klimp_fuzz_image]=65536 [klimp_view_fuzz]=65536 [klimp_pack_fuzz]=70000 [klimp_web_fuzz]=65536)
for target in "${targets[@]}"; do
  if [ -z "${max_len[$target]:-}" ]; then
    echo "fuzz.sh: no target $target (targets: ${!max_len[*]})" >&2
    exit 2
  fi
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${FUZZ_BUILD_JOBS:-6}"

jobs=${FUZZ_JOBS:-1}
extra=()
if ((jobs > 1)); then extra=(-jobs="$jobs" -workers="$jobs"); fi

# The seeds of each target, into $1.
seed_klimp_fuzz() {
  cp examples/*.tap "$1"/
  find tests/fixtures -type f -name '*.tap' -exec cp {} "$1"/ \; 2>/dev/null || true
  for seed in 1 2 3 4; do
    build/fuzz/klimp-bigtap "$seed" "$((seed * 12))K" "$1/generated-$seed.tap" 2>/dev/null
  done
}
# The first byte chooses the input's kind (fuzz/fuzz_wav.cpp): 0 a TAP file,
# 1 16-bit samples at the rate the second byte chooses.
seed_klimp_wav_fuzz() {
  local tap
  for tap in examples/*.tap; do { printf '\0'; head -c 16000 "$tap"; } >"$1/$(basename "$tap")"; done
  # One record of 16 bytes at #0500 named SEED.
  printf '\x16\x16\x16\x16\x24\0\0\x80\0\x05\x0f\x05\0\0SEED\0ABCDEFGHIJKLMNOP' >"$1/short.tap"
  build/fuzz/klimp-wav --rate 8000 "$1/short.tap" "$1/short.wav" >/dev/null
  # Its last second: the end of the lead-in, the record, the closing silence.
  { printf '\1\1'; tail -c 16000 "$1/short.wav"; } >"$1/short.samples"
  rm "$1/short.wav" "$1/short.tap"
}
seed_klimp_view_fuzz() {
  seed_klimp_fuzz "$1"
  local tap
  for tap in "$1"/*.tap; do build/fuzz/klimp -k "$tap" "${tap%.tap}-converted.tap" >/dev/null || true; done
}
# The first byte chooses the input's kind (fuzz/fuzz_pack.cpp): 0 a TAP
# file, 2 its first record, 1 a plain file at the address of the next two.
seed_klimp_pack_fuzz() {
  local tap
  for tap in examples/*.tap; do
    { printf '\0'; cat "$tap"; } >"$1/$(basename "$tap")"
    { printf '\2'; cat "$tap"; } >"$1/first-$(basename "$tap")"
    { printf '\1\0\240'; tail -c 8000 "$tap"; } >"$1/plain-$(basename "$tap" .tap).bin"
  done
}
seed_klimp_fuzz_image() {
  cp tests/pictures/*.jpg tests/fixtures/pictures/*.png tests/fixtures/pictures/*.jpg "$1"/
  build/fuzz/pic/klimp-test-pictures "$1"
}
seed_klimp_web_fuzz() {
  cp tests/pictures/camera.jpg examples/*.tap "$1"/
  build/fuzz/pic/klimp-test-pictures "$1"
  printf '\x16\x16\x16\x16\x24\0\0\x80\0\x05\x0f\x05\0\0SEED\0ABCDEFGHIJKLMNOP' >"$1/short.tap"
  build/fuzz/klimp-wav --rate 8000 "$1/short.tap" "$1/short.wav" >/dev/null
  head -c 16000 "$1/short.wav" >"$1/short-head.wav"
  rm "$1/short.wav"
}
tmp=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp=/dev/shm; fi

status=0
for target in "${targets[@]}"; do
  # klimp_fuzz keeps the folders it has always had.
  work=$PWD/build/fuzz/run
  [ "$target" = klimp_fuzz ] || work=$work/$target
  corpus=$work/corpus
  seeds=$work/seeds
  findings=$work/findings
  rm -rf "$seeds" "$findings"
  mkdir -p "$corpus" "$seeds" "$findings"
  "seed_$target" "$seeds"
  bin=$PWD/build/fuzz/fuzz/$target

  # New inputs go into $corpus (kept between runs); the seeds stay as they
  # are. Run from $work: with several jobs libFuzzer writes its logs there.
  result=0
  (cd "$work" && TMPDIR=$tmp "$bin" -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=30 \
    -rss_limit_mb=2048 -use_value_profile=1 -print_final_stats=1 -artifact_prefix="$findings/" "${extra[@]}" \
    "$corpus" "$seeds") || result=$?
  if ((jobs > 1)); then cat "$work"/fuzz-*.log | grep -E 'ERROR|SUMMARY|failed' || true; fi

  shopt -s nullglob
  found=("$findings"/*)
  if ((result != 0 || ${#found[@]} > 0)); then
    echo "fuzzing $target found a problem (exit status $result); reproducing inputs:" >&2
    for f in "${found[@]}"; do echo "  $f" >&2; done
    echo "reproduce with: build/fuzz/fuzz/$target FILE" >&2
    status=1
  else
    echo "fuzzing $target: no finding in ${seconds} s"
  fi
done
exit "$status"

#!/usr/bin/env bash
# Benchmark of klimp-wav: tools/bench_wav.sh
#
# Builds the release preset, writes two tape files with klimp-bigtap whose
# sound at the fast speed lasts about six minutes and about an hour, makes
# their sound with klimp-wav (44100 Hz, 16-bit mono WAV: about 32 MB and
# 320 MB) and reports for each: the length of the sound, the time to write
# it and to decode it again (best of several runs, warm cache), how many
# times faster than real time the decoding is, and the peak resident memory
# of the decoding (/usr/bin/time -v), which should not grow with the length,
# and, when sox is installed, the time of `sox IN.wav -n stat` on the same
# file (best of the same number of runs) and the decoding's time against
# it. Every decoding is checked to give back every record cleanly. Nothing
# here is a pass/fail test.
#
# Environment: BENCH_RUNS runs per timing (default 3), BENCH_DIR where the
# files go (default a fresh temporary folder, removed afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${BENCH_RUNS:-3}

if [ ! -x /usr/bin/time ]; then
  echo "bench: /usr/bin/time missing (Debian package 'time'; tools/install-deps.sh installs it)" >&2
  exit 1
fi

cmake --preset release >/dev/null
cmake --build --preset release -j6 >/dev/null
wav=$PWD/build/release/klimp-wav

# shellcheck source=tools/bench_common.sh
source tools/bench_common.sh
bench_dir klimp-wav-bench

# Output thrown away (sox's stat prints to standard error).
quiet() { "$@" >/dev/null; }
silent() { "$@" >/dev/null 2>&1; }

peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'; }

# Tape files of about 150 bytes of data per second of sound.
declare -A size=([six-minutes]=50K [one-hour]=500K)
have_sox=0
command -v sox >/dev/null 2>&1 && have_sox=1
printf '%-12s %10s %8s %9s %10s %11s %9s %8s %10s\n' sound seconds "WAV MB" "write s" "decode s" "x realtime" "peak KiB" \
  "sox s" "decode/sox"
for f in six-minutes one-hour; do
  build/release/klimp-bigtap 1 "${size[$f]}" "$dir/$f.tap" 2>/dev/null
  total=$("$wav" "$dir/$f.tap" "$dir/$f.wav" | tail -1)
  frames=$(( ($(stat -c %s "$dir/$f.wav") - 44) / 2 ))
  seconds=$(awk -v n="$frames" 'BEGIN { printf "%.1f", n / 44100 }')
  write_s=$(best quiet "$wav" "$dir/$f.tap" "$dir/$f.wav")
  # The sound just written is on its way to the disk: let it get there
  # first, so that the timings that read it do not share the machine with
  # the write-back.
  sync
  decode_s=$(best quiet "$wav" --decode "$dir/$f.wav" "$dir/$f-back.tap")
  summary=$("$wav" --decode "$dir/$f.wav" "$dir/$f-back.tap" | tail -1)
  case "$summary" in
    *" 0 damaged; "*) ;;
    *) echo "bench: $f did not decode cleanly: $summary" >&2; exit 1 ;;
  esac
  kib=$(peak_kib "$wav" --decode "$dir/$f.wav" "$dir/$f-back.tap")
  mb=$(awk -v b="$(stat -c %s "$dir/$f.wav")" 'BEGIN { printf "%.0f", b / 1e6 }')
  ratio=$(awk -v s="$seconds" -v t="$decode_s" 'BEGIN { printf "%.0f", s / t }')
  sox_s=-
  against=-
  if [ "$have_sox" = 1 ]; then
    sox_s=$(best silent sox "$dir/$f.wav" -n stat)
    against=$(awk -v d="$decode_s" -v x="$sox_s" 'BEGIN { printf "%.2fx", d / x }')
  fi
  printf '%-12s %10s %8s %9s %10s %11s %9s %8s %10s\n' "$f" "$seconds" "$mb" "$write_s" "$decode_s" "${ratio}x" "$kib" \
    "$sox_s" "$against"
  echo "  ($total)"
  rm -f "$dir/$f.wav"
done
echo "target: decode/sox at most 1.00x on the hour of sound"

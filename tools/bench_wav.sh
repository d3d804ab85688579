#!/usr/bin/env bash
# Benchmark of klimp-wav: tools/bench_wav.sh
#
# Builds the release preset, writes two tape files with klimp-bigtap whose
# sound at the fast speed lasts about six minutes and about an hour, makes
# their sound with klimp-wav (44100 Hz, 16-bit mono WAV: about 32 MB and
# 320 MB) and reports for each: the length of the sound, the time to write
# it and to decode it again (best of several runs, warm cache, pinned to
# one core), how many times faster than real time the decoding is, and the
# peak resident memory of the decoding (/usr/bin/time -v), which should not
# grow with the length, and, when sox is installed, the time of `sox IN.wav
# -n stat` on the same file (best of the same number of runs) and the
# decoding's time against it. Every decoding is checked to give back every
# record cleanly. The decodings and sox take turns, one run of each a
# round, so that a slower moment of a shared machine falls on all of them
# alike. Nothing here is a pass/fail test.
#
# Environment: BENCH_RUNS runs per timing (default 3), BENCH_DIR where the
# files go (default a fresh temporary folder, removed afterwards), BENCH_CPU
# the core every timed run is pinned to (default 1), BENCH_OTHER_WAV another
# klimp-wav executable whose decoding is timed in the same rounds (an
# earlier build, for a before and after table).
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

pin=()
command -v taskset >/dev/null 2>&1 && pin=(taskset -c "${BENCH_CPU:-1}")
other=${BENCH_OTHER_WAV:-}

# Output thrown away (sox's stat prints to standard error).
quiet() { "${pin[@]}" "$@" >/dev/null; }
silent() { "${pin[@]}" "$@" >/dev/null 2>&1; }

# Seconds of one run of a command.
once() {
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  awk -v ns="$((t1 - t0))" 'BEGIN { printf "%.4f", ns / 1e9 }'
}
# The smaller of two figures, the first one when there is none yet.
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'; }

# Tape files of about 150 bytes of data per second of sound.
declare -A size=([six-minutes]=50K [one-hour]=500K)
have_sox=0
command -v sox >/dev/null 2>&1 && have_sox=1
printf '%-12s %10s %8s %9s %10s %11s %9s %8s %10s\n' sound seconds "WAV MB" "write s" "decode s" "x realtime" "peak KiB" \
  "sox s" "decode/sox"
others=()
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
  decode_s='' sox_s='' other_s=''
  for ((r = 0; r < runs; ++r)); do
    decode_s=$(least "$decode_s" "$(once quiet "$wav" --decode "$dir/$f.wav" "$dir/$f-back.tap")")
    if [ -n "$other" ]; then
      other_s=$(least "$other_s" "$(once quiet "$other" --decode "$dir/$f.wav" "$dir/$f-back.tap")")
    fi
    if [ "$have_sox" = 1 ]; then
      sox_s=$(least "$sox_s" "$(once silent sox "$dir/$f.wav" -n stat)")
    fi
  done
  summary=$("$wav" --decode "$dir/$f.wav" "$dir/$f-back.tap" | tail -1)
  case "$summary" in
    *" 0 damaged; "*) ;;
    *) echo "bench: $f did not decode cleanly: $summary" >&2; exit 1 ;;
  esac
  kib=$(peak_kib "$wav" --decode "$dir/$f.wav" "$dir/$f-back.tap")
  mb=$(awk -v b="$(stat -c %s "$dir/$f.wav")" 'BEGIN { printf "%.0f", b / 1e6 }')
  ratio=$(awk -v s="$seconds" -v t="$decode_s" 'BEGIN { printf "%.0f", s / t }')
  against=-
  if [ "$have_sox" = 1 ]; then
    against=$(awk -v d="$decode_s" -v x="$sox_s" 'BEGIN { printf "%.2fx", d / x }')
  else
    sox_s=-
  fi
  if [ -n "$other" ]; then
    other_against=-
    if [ "$have_sox" = 1 ]; then
      other_against=$(awk -v d="$other_s" -v x="$sox_s" 'BEGIN { printf "%.2fx", d / x }')
    fi
    others+=("$(printf '%-12s %10s %10s' "$f" "$other_s" "$other_against")")
  fi
  printf '%-12s %10s %8s %9s %10s %11s %9s %8s %10s\n' "$f" "$seconds" "$mb" "$write_s" "$decode_s" "${ratio}x" "$kib" \
    "$sox_s" "$against"
  echo "  ($total)"
  rm -f "$dir/$f.wav"
done
if [ -n "$other" ]; then
  echo "the other klimp-wav ($other), decoding in the same rounds:"
  printf '%-12s %10s %10s\n' sound "decode s" "decode/sox"
  printf '%s\n' "${others[@]}"
fi
echo "target: decode/sox at most 1.00x on the hour of sound"

#!/usr/bin/env bash
# Memory and time of klimp-view on large tape files: tools/bench_view.sh
#
# Builds the release preset, generates tape files of about 1.5, 15 and
# 150 MB with klimp-bigtap (seed 1) and their conversions with klimp -k,
# and reports for each size the peak resident memory (/usr/bin/time -v)
# and the time of: the list of the original and of the converted file,
# --png of the converted file (into a scratch folder), --check of the
# converted file against its original, and --check against the original
# of another seed (nothing pairs, so the read-ahead of the originals is
# full all the time). For each size also the emulated 6502 cycles a
# second of the list and of the check of the converted file (the cycles its
# compressed screens take, over the whole run's time, the best of three
# runs), and for the largest
# the core alone, directly and through the bus, against sim65 on the same
# records (klimp-bench-core). Then the time to list 1.4 MB of records whose
# code never ends (each one stops at the bound per record or at the file's
# budget of cycles). Nothing here is a pass/fail test; the targets are
# printed beside the figures.
#
# Environment: BENCH_SIZES (default "1500K 15M 150M"), BENCH_DIR where the
# files go (default a fresh temporary folder, removed afterwards),
# KLIMP_VIEW another klimp-view to measure (default the one built here).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -x /usr/bin/time ]; then
  echo "bench: /usr/bin/time missing (Debian package 'time'; tools/install-deps.sh installs it)" >&2
  exit 1
fi

cmake --preset release >/dev/null
cmake --build --preset release -j6 >/dev/null
bin=$PWD/build/release
view=${KLIMP_VIEW:-$bin/klimp-view}

# shellcheck source=tools/bench_common.sh
source tools/bench_common.sh
bench_dir klimp-view-bench

# Peak resident KiB and wall seconds of "$@" (output thrown away; exit
# status 1, a screen that differs, is expected for the mismatched check).
measure() {
  local log=$dir/time.log
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || true
  awk -F': ' '/Maximum resident set size/ { kib = $2 }
              /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = t[n] + (n > 1 ? t[n - 1] * 60 : 0) + (n > 2 ? t[n - 2] * 3600 : 0) }
              END { printf "%8d %8.2f", kib, s }' "$log"
}

# The best wall seconds of three runs of "$@": the rates below are of the
# run the neighbours disturbed least.
best_seconds() {
  local best=
  for _ in 1 2 3; do
    local s
    s=$(measure "$@")
    s=${s##* }
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
  done
  printf '%s' "$best"
}

declare -A rates
core_report=
printf '%-8s %-34s %8s %8s\n' size run "peak KiB" "s"
sizes=${BENCH_SIZES:-1500K 15M 150M}
for size in $sizes; do
  orig=$dir/orig-$size.tap
  conv=$dir/conv-$size.tap
  other=$dir/other-$size.tap
  "$bin/klimp-bigtap" 1 "$size" "$orig" 2>/dev/null
  "$bin/klimp" -k "$orig" "$conv" >/dev/null
  "$bin/klimp-bigtap" 2 "$size" "$dir/orig2.tap" 2>/dev/null
  "$bin/klimp" -k "$dir/orig2.tap" "$other" >/dev/null
  rm -f "$dir/orig2.tap"
  printf '%-8s %-34s %s\n' "$size" "list original" "$(measure "$view" "$orig")"
  listed=$(measure "$view" "$conv")
  printf '%-8s %-34s %s\n' "$size" "list converted" "$listed"
  rm -rf "$dir/pics"
  printf '%-8s %-34s %s\n' "$size" "--png converted" "$(measure "$view" --png "$dir/pics" "$conv")"
  rm -rf "$dir/pics"
  checked=$(measure "$view" --check "$orig" "$conv")
  printf '%-8s %-34s %s\n' "$size" "--check original converted" "$checked"
  cycles=$("$view" "$conv" | awk '{ for (i = 1; i < NF; i++) if ($i == "decompresses" && $(i + 1) == "in") s += $(i + 2) } END { printf "%.0f", s }')
  listed=$(best_seconds "$view" "$conv")
  checked=$(best_seconds "$view" --check "$orig" "$conv")
  rates["$size"]=$(awk -v c="$cycles" -v l="$listed" -v k="$checked" \
    'BEGIN { printf "%.0f million cycles a second listed, %.0f checked (%.0f cycles)", c / l / 1e6, c / k / 1e6, c }')
  printf '%-8s %-34s %s\n' "$size" "--check original other (no pair)" "$(measure "$view" --check "$orig" "$other")"
  if [ "$size" = "${sizes##* }" ]; then
    core_report=$("$bin/klimp-bench-core" "$conv" 20)
  fi
  rm -f "$orig" "$conv" "$other"
done
for size in $sizes; do
  printf '%-8s %s\n' "$size" "${rates[$size]}"
done
echo "target: at least 2000 million cycles a second on the converted 150 MB file"
[ -n "${core_report:-}" ] && printf '%s\n' "$core_report"

# 85 bytes: a compressed screen record whose decompressor copies memory
# onto itself for ever (its end marker never comes); 16384 of them.
loop=$dir/loop.tap
printf '%b' '\x16\x16\x16\x16\x16\x24\x00\x00\x80\xc7\xbf\x67\xbf\x23\x00\x00\xa9\x3f\x49\x00\x85\x04\xa9\xbf\x85\x05\xa9\x3e\x49\x00\x85\x06\xa0\xc0\x88\x84\x07\xa2\x00\xa0\x01\x4c\x47\xbf\x40\x00\xe6\x04\xd0\x02\xe6\x05\xa1\x04\x18\x69\x67\xf0\x19\xc9\x01\x90\x10\xa1\x04\xe6\x06\xd0\x02\xe6\x07\x81\x06\x88\xd0\xf5\xc8\x10\xdf\xa8\xa1\x06\x90\xed\x60' >"$loop"
for _ in $(seq 14); do cat "$loop" "$loop" >"$loop.2" && mv "$loop.2" "$loop"; done
printf '%-8s %-34s %s\n' "$(stat -c %s "$loop")" "list looping records" "$(measure "$view" "$loop")"
echo "targets: peak resident memory under 32768 KiB and flat across sizes; a few seconds a megabyte at most"

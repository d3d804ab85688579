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
# full all the time). Nothing here is a pass/fail test; the target is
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

if [ -n "${BENCH_DIR:-}" ]; then
  dir=$BENCH_DIR
  mkdir -p "$dir"
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/klimp-view-bench-XXXXXX")
  trap 'rm -rf "$dir"' EXIT
fi

# Peak resident KiB and wall seconds of "$@" (output thrown away; exit
# status 1, a screen that differs, is expected for the mismatched check).
measure() {
  local log=$dir/time.log
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || true
  awk -F': ' '/Maximum resident set size/ { kib = $2 }
              /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = t[n] + (n > 1 ? t[n - 1] * 60 : 0) + (n > 2 ? t[n - 2] * 3600 : 0) }
              END { printf "%8d %8.2f", kib, s }' "$log"
}

printf '%-8s %-34s %8s %8s\n' size run "peak KiB" "s"
for size in ${BENCH_SIZES:-1500K 15M 150M}; do
  orig=$dir/orig-$size.tap
  conv=$dir/conv-$size.tap
  other=$dir/other-$size.tap
  "$bin/klimp-bigtap" 1 "$size" "$orig" 2>/dev/null
  "$bin/klimp" -k "$orig" "$conv" >/dev/null
  "$bin/klimp-bigtap" 2 "$size" "$dir/orig2.tap" 2>/dev/null
  "$bin/klimp" -k "$dir/orig2.tap" "$other" >/dev/null
  rm -f "$dir/orig2.tap"
  printf '%-8s %-34s %s\n' "$size" "list original" "$(measure "$view" "$orig")"
  printf '%-8s %-34s %s\n' "$size" "list converted" "$(measure "$view" "$conv")"
  rm -rf "$dir/pics"
  printf '%-8s %-34s %s\n' "$size" "--png converted" "$(measure "$view" --png "$dir/pics" "$conv")"
  rm -rf "$dir/pics"
  printf '%-8s %-34s %s\n' "$size" "--check original converted" "$(measure "$view" --check "$orig" "$conv")"
  printf '%-8s %-34s %s\n' "$size" "--check original other (no pair)" "$(measure "$view" --check "$orig" "$other")"
  rm -f "$orig" "$conv" "$other"
done
echo "target: peak resident memory under 32768 KiB and flat across sizes"

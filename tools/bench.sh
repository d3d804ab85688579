#!/usr/bin/env bash
# Benchmark of the converter on large tape files: tools/bench.sh
#
# Builds the release and bench presets, generates a tape file of about
# 150 MB and one of about 15 MB (same seed, so the small one is the large
# one's start), and reports for each: the whole-process time of a
# conversion (best of several runs, warm cache) as a ratio to
# `cat FILE > /dev/null`, the time per MB, and the peak resident memory
# (/usr/bin/time -v); then the time per picture byte of creation_dico +
# compress from Google Benchmark. Nothing here is a pass/fail test; the
# targets are printed beside the figures.
#
# Environment: BENCH_RUNS runs per timing (default 5), BENCH_DIR where the
# files go (default a fresh temporary folder, removed afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${BENCH_RUNS:-5}

if [ ! -x /usr/bin/time ]; then
  echo "bench: /usr/bin/time missing (Debian package 'time'; tools/install-deps.sh installs it)" >&2
  exit 1
fi

cmake --preset release >/dev/null
cmake --build --preset release -j6 >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench -j6 >/dev/null
klimp=$PWD/build/release/klimp

if [ -n "${BENCH_DIR:-}" ]; then
  dir=$BENCH_DIR
  mkdir -p "$dir"
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/klimp-bench-XXXXXX")
  trap 'rm -rf "$dir"' EXIT
fi

build/release/klimp-bigtap 1 150M "$dir/large.tap"
build/release/klimp-bigtap 1 15M "$dir/small.tap"

now() { date +%s%N; }

# Best wall-clock time of $runs runs of "$@", in seconds.
best() {
  local best_ns=0 t0 t1 i
  for ((i = 0; i < runs; ++i)); do
    t0=$(now)
    "$@"
    t1=$(now)
    if ((best_ns == 0 || t1 - t0 < best_ns)); then best_ns=$((t1 - t0)); fi
  done
  awk -v ns="$best_ns" 'BEGIN { printf "%.4f", ns / 1e9 }'
}

cat_file() { cat "$1" >/dev/null; }
convert() { "$klimp" "$@" >"$dir/messages.txt"; }
peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'; }

declare -A t_cat t_conv t_keep rss rss_keep mb
for f in small large; do
  file=$dir/$f.tap
  cat_file "$file"  # into the page cache
  mb[$f]=$(awk -v b="$(stat -c %s "$file")" 'BEGIN { printf "%.1f", b / 1e6 }')
  t_cat[$f]=$(best cat_file "$file")
  t_conv[$f]=$(best convert "$file" "$dir/out.tap")
  t_keep[$f]=$(best convert -k "$file" "$dir/out.tap")
  rss[$f]=$(peak_kib "$klimp" "$file" "$dir/out.tap")
  rss_keep[$f]=$(peak_kib "$klimp" -k "$file" "$dir/out.tap")
  echo "$f: $(tail -n 1 "$dir/messages.txt")"
done

echo
echo "Whole process, best of $runs runs, warm cache ($(nproc) cores, $(uname -m)):"
printf '%-6s %8s %9s %9s %7s %9s %7s %8s %12s %12s\n' file MB "cat s" "klimp s" ratio "-k s" ratio "s/MB" "peak KiB" "peak -k KiB"
for f in small large; do
  awk -v f="$f" -v mb="${mb[$f]}" -v c="${t_cat[$f]}" -v k="${t_conv[$f]}" -v kk="${t_keep[$f]}" \
    -v r="${rss[$f]}" -v rk="${rss_keep[$f]}" \
    'BEGIN { printf "%-6s %8.1f %9.4f %9.4f %6.1fx %9.4f %6.1fx %8.5f %12d %12d\n", f, mb, c, k, k / c, kk, kk / c, k / mb, r, rk }'
done
awk -v ks="${t_conv[small]}" -v kl="${t_conv[large]}" -v ms="${mb[small]}" -v ml="${mb[large]}" \
  'BEGIN { printf "size ratio %.2f, time ratio %.2f (linear: equal)\n", ml / ms, kl / ks }'
echo "targets: ratio to cat within 3x; peak resident memory under 4096 KiB and the same for both sizes"

echo
echo "creation_dico + compress per picture byte (Google Benchmark; per_byte is time per byte):"
build/bench/bench/klimp_bench --benchmark_min_time=0.2 2>&1

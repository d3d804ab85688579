#!/usr/bin/env bash
# Benchmark of the converter on large tape files: tools/bench.sh
#
# Builds the release and bench presets and writes tape files of about 15,
# 150 and 1500 MB with klimp-bigtap (seed 1, so each is the next one's
# start). For each file, in the page cache, it times the whole process
# (best of several runs) of
#   cat FILE > OUT, klimp FILE OUT, klimp -k FILE OUT,
#   lz4 -1 FILE OUT and zstd -1 -T1 FILE -o OUT,
# and the floor of klimp's work: the input read once through a mapping
# plus klimp's output (and klimp -k's) written in 1 MiB blocks
# (klimp_floor), every one writing its output to a new file in the same
# folder (klimp's messages go to a file there too), pinned to one core, and
# measures the peak resident memory of each (/usr/bin/time). The ratios to
# lz4 -1 and to the floor come from the same run. Then the bench binary's time per picture byte of
# each stage, per picture kind, the best of five repetitions (a shared
# machine slows some of them down), its time per message line, and last
# tools/bench_wav.sh (klimp-wav's sound and decoding, the decoding's time
# against `sox IN.wav -n stat`). Nothing
# here is a pass/fail test; the targets are printed beside the figures.
#
# Environment: BENCH_RUNS runs per timing (default 5), BENCH_SIZES the
# file sizes (default "15M 150M 1500M"), BENCH_DIR where the files go
# (default a fresh temporary folder, removed afterwards; the files of one
# size are removed before the next is written), BENCH_CPU the core every
# timed run is pinned to (default 1), BENCH_OTHER_KLIMP another
# klimp executable timed beside this one (an earlier build, for a before
# and after table), BENCH_OVERWRITE=1 every timed run writing over the
# output of the run before instead of a new file.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${BENCH_RUNS:-5}
sizes=${BENCH_SIZES:-15M 150M 1500M}

for tool in /usr/bin/time lz4 zstd; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "bench: $tool missing (Debian packages time, lz4, zstd; tools/install-deps.sh installs them)" >&2
    exit 1
  fi
done

cmake --preset release >/dev/null
cmake --build --preset release -j6 >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench -j6 >/dev/null
klimp=$PWD/build/release/klimp
floor=$PWD/build/bench/bench/klimp_floor
pin=()
command -v taskset >/dev/null 2>&1 && pin=(taskset -c "${BENCH_CPU:-1}")

# shellcheck source=tools/bench_common.sh
source tools/bench_common.sh
bench_dir klimp-bench


# The contenders, each reading $file and writing a file beside it.
run_cat() { "${pin[@]}" cat "$file" >"$dir/out.cat"; }
run_klimp() { "${pin[@]}" "$klimp" "$file" "$dir/out.tap" >"$dir/messages.txt"; }
run_klimp_k() { "${pin[@]}" "$klimp" -k "$file" "$dir/out.tap" >"$dir/messages.txt"; }
run_floor() { "${pin[@]}" "$floor" "$file" "$out_bytes" "$dir/out.floor"; }
run_floor_k() { "${pin[@]}" "$floor" "$file" "$out_bytes_k" "$dir/out.floor"; }
run_lz4() { "${pin[@]}" lz4 -1 -f -q "$file" "$dir/out.lz4"; }
run_zstd() { "${pin[@]}" zstd -1 -T1 -f -q "$file" -o "$dir/out.zst"; }
# Each timed run writes a new file, as a conversion to a new name does.
# Writing over the last run's output times the file system as much as the
# program: ext4 frees the old file's pages at the truncating open, waiting
# for those still being written back, and starts writing the new file back
# at its close (6 to 18 ms at 150 MB here, more the more the run before
# wrote), so that the figure depends on how far the disk has got.
before_run() { [ -n "${BENCH_OVERWRITE:-}" ] || rm -f "$dir"/out.* "$dir/messages.txt"; }
contenders=(run_cat run_klimp run_klimp_k run_floor run_floor_k run_lz4 run_zstd)
other=${BENCH_OTHER_KLIMP:-}
run_other() { "${pin[@]}" "$other" "$file" "$dir/out.tap" >"$dir/messages.txt"; }
run_other_k() { "${pin[@]}" "$other" -k "$file" "$dir/out.tap" >"$dir/messages.txt"; }
[ -n "$other" ] && contenders+=(run_other run_other_k)

# Peak resident memory of one contender, KiB: the same command under
# /usr/bin/time (which runs programs, not shell functions).
peak_kib() {
  local out=/dev/null
  case $1 in
    run_cat) set -- cat "$file"; out=$dir/out.cat ;;
    run_klimp) set -- "$klimp" "$file" "$dir/out.tap"; out=$dir/messages.txt ;;
    run_klimp_k) set -- "$klimp" -k "$file" "$dir/out.tap"; out=$dir/messages.txt ;;
    run_floor) set -- "$floor" "$file" "$out_bytes" "$dir/out.floor" ;;
    run_floor_k) set -- "$floor" "$file" "$out_bytes_k" "$dir/out.floor" ;;
    run_lz4) set -- lz4 -1 -f -q "$file" "$dir/out.lz4" ;;
    run_zstd) set -- zstd -1 -T1 -f -q "$file" -o "$dir/out.zst" ;;
    run_other) set -- "$other" "$file" "$dir/out.tap"; out=$dir/messages.txt ;;
    run_other_k) set -- "$other" -k "$file" "$dir/out.tap"; out=$dir/messages.txt ;;
  esac
  /usr/bin/time -o "$dir/time.txt" -f '%M' "$@" >"$out"
  tail -n 1 "$dir/time.txt"
}

declare -A secs kib
summary=()
for size in $sizes; do
  file=$dir/in-$size.tap
  summary+=("$(build/release/klimp-bigtap 1 "$size" "$file" 2>&1)")
  cat "$file" >/dev/null # into the page cache
  mb=$(awk -v b="$(stat -c %s "$file")" 'BEGIN { printf "%.1f", b / 1e6 }')
  # The floor writes as much as klimp does.
  "$klimp" "$file" "$dir/out.tap" >/dev/null
  out_bytes=$(stat -c %s "$dir/out.tap")
  "$klimp" -k "$file" "$dir/out.tap" >/dev/null
  out_bytes_k=$(stat -c %s "$dir/out.tap")
  for c in "${contenders[@]}"; do
    secs[$size,$c]=$(best "$c")
    kib[$size,$c]=$(peak_kib "$c")
  done
  summary+=("  klimp: $(tail -n 1 "$dir/messages.txt")")
  secs[$size,mb]=$mb
  rm -f "$file" "$dir"/out.*
done

echo "Files (klimp-bigtap, seed 1):"
printf '%s\n' "${summary[@]}"
echo
written="to a new file"
[ -n "${BENCH_OVERWRITE:-}" ] && written="over the last run's"
echo "Whole process, best of $runs runs, warm cache, every output written $written ($(nproc) cores, $(uname -m)):"
printf '%-7s %8s %8s %8s %10s %8s %12s %12s\n' size MB "cat s" "klimp s" "klimp -k s" "lz4 -1 s" "zstd -1 -T1 s" "klimp/best"
for size in $sizes; do
  awk -v s="$size" -v mb="${secs[$size,mb]}" -v c="${secs[$size,run_cat]}" -v k="${secs[$size,run_klimp]}" \
    -v kk="${secs[$size,run_klimp_k]}" -v l="${secs[$size,run_lz4]}" -v z="${secs[$size,run_zstd]}" \
    'BEGIN { b = l < z ? l : z; printf "%-7s %8.1f %8.4f %8.4f %10.4f %8.4f %12.4f %11.2fx\n", s, mb, c, k, kk, l, z, k / b }'
done
if [ -n "$other" ]; then
  echo "The other klimp ($other):"
  printf '%-7s %8s %10s %12s %12s %10s %12s\n' size "klimp s" "klimp -k s" "peak KiB" "peak -k KiB" "klimp/lz4" \
    "klimp -k/lz4"
  for size in $sizes; do
    awk -v s="$size" -v k="${secs[$size,run_other]}" -v kk="${secs[$size,run_other_k]}" -v l="${secs[$size,run_lz4]}" \
      -v m="${kib[$size,run_other]}" -v mk="${kib[$size,run_other_k]}" \
      'BEGIN { printf "%-7s %8.4f %10.4f %12s %12s %10.2f %12.2f\n", s, k, kk, m, mk, k / l, kk / l }'
  done
fi
echo
echo "Against lz4 -1 and the floor (input through a mapping, the same output in 1 MiB blocks), same run:"
printf '%-7s %9s %11s %12s %14s %10s %12s\n' size "floor s" "floor -k s" "klimp/lz4" "klimp -k/lz4" "klimp/floor" "-k/floor -k"
for size in $sizes; do
  awk -v s="$size" -v k="${secs[$size,run_klimp]}" -v kk="${secs[$size,run_klimp_k]}" -v l="${secs[$size,run_lz4]}" \
    -v f="${secs[$size,run_floor]}" -v fk="${secs[$size,run_floor_k]}" \
    'BEGIN { printf "%-7s %9.4f %11.4f %12.2f %14.2f %10.2f %12.2f\n", s, f, fk, k / l, kk / l, k / f, kk / fk }'
done
echo "targets: klimp/lz4 <= 0.33, klimp -k/lz4 <= 0.45 at 150 and 1500 MB"
echo
echo "Peak resident memory, KiB:"
printf '%-7s %8s %8s %10s %8s %12s\n' size cat klimp "klimp -k" "lz4 -1" "zstd -1 -T1"
for size in $sizes; do
  printf '%-7s %8s %8s %10s %8s %12s\n' "$size" "${kib[$size,run_cat]}" "${kib[$size,run_klimp]}" \
    "${kib[$size,run_klimp_k]}" "${kib[$size,run_lz4]}" "${kib[$size,run_zstd]}"
done
echo "targets: klimp at or below the faster of lz4 -1 and zstd -1 -T1 (klimp/best <= 1.00x);"
echo "         klimp's peak resident memory under 4096 KiB and the same for every size"

echo
echo "Per stage, time per picture byte (Google Benchmark, five repetitions; the table at the end sums up the best):"
build/bench/bench/klimp_bench --benchmark_min_time=0.2 --benchmark_repetitions=5 \
  --benchmark_display_aggregates_only=true 2>&1
echo "target: core (code table and encoder) at or below 0.85 ns per picture byte"

echo
echo "klimp-wav (tools/bench_wav.sh): writing and decoding sound, decoding against sox IN.wav -n stat:"
bash tools/bench_wav.sh

#!/usr/bin/env bash
# Time and peak memory of klimp-pic on large pictures:
#   tools/pic-memory.sh [MEGAPIXELS...]
#
# Draws pictures of 0.3, 12, 48 and 100 megapixels (4:3; or the sizes
# given) as baseline JPEG, progressive JPEG and PNG with klimp-large-picture,
# PNGs of 1000000x100 and 100x1000000 (the longest sides accepted), and a
# PNG of 69 bytes that declares 10000x10000 pixels and holds 64 bytes,
# and converts each with --fast (the search is the same for every size: the
# figures are those of reading and resampling). Prints one line a picture:
# its kind and size, klimp-pic's exit status, the wall-clock seconds and the
# maximum resident set (GNU time), and whether that stays under 64 MB plus
# one row of the picture (its width times 4 bytes).
#
# Environment: KLIMP_PIC the klimp-pic to measure (default the release
# build's, built first; another build's for a before and after table);
# BENCH_DIR where the pictures go (default a fresh temporary folder,
# removed afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."

pic=${KLIMP_PIC:-}
if [ -z "$pic" ] || [ ! -x build/release/pic/klimp-large-picture ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j6 >/dev/null
fi
pic=${pic:-$PWD/build/release/klimp-pic}
draw=$PWD/build/release/pic/klimp-large-picture
[ -x /usr/bin/time ] || { echo "pic-memory.sh: needs GNU time (/usr/bin/time)" >&2; exit 2; }
sizes=("$@")
if ((${#sizes[@]} == 0)); then sizes=(0.3 12 48 100); fi

# shellcheck source=tools/bench_common.sh
source tools/bench_common.sh
bench_dir klimp-pic-memory

# Converts $1 (WIDTHxHEIGHT $2) and prints its line.
measure() {
  local file=$1 size=$2 label=$3 width=${2%x*}
  local log=$dir/time.log status=0
  /usr/bin/time -v -o "$log" "$pic" -q --fast "$file" "$dir/out.tap" 2>"$dir/err.txt" || status=$?
  local seconds kb
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }' "$log")
  kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$log")
  local limit=$((64 * 1024 + width * 4 / 1024))
  local verdict="within 64 MB + a row"
  ((kb <= limit)) || verdict="OVER 64 MB + a row"
  local said=""
  [ -s "$dir/err.txt" ] && said=" ($(head -c 160 "$dir/err.txt" | sed 's/^klimp-pic: [^:]*: //'))"
  printf '%-12s %-12s %6s MP  status %d  %6.2f s  %7.1f MB  %s%s\n' "$label" "$size" \
    "$(awk -v s="$size" 'BEGIN { split(s, d, "x"); printf "%.1f", d[1] * d[2] / 1e6 }')" \
    "$status" "$seconds" "$(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }')" "$verdict" "$said"
  rm -f "$dir/out.tap"
}

echo "klimp-pic --fast on large pictures: $pic"
for mp in "${sizes[@]}"; do
  # 4:3, as most cameras take them.
  read -r w h < <(awk -v mp="$mp" 'BEGIN { w = int(sqrt(mp * 1e6 * 4 / 3) + 0.5); printf "%d %d\n", w, int(w * 3 / 4 + 0.5) }')
  for kind in baseline progressive png; do
    ext=jpg
    [ "$kind" = png ] && ext=png
    f=$dir/$kind-$mp.$ext
    "$draw" "$w" "$h" "$kind" "$f"
    measure "$f" "${w}x$h" "$kind"
    rm -f "$f"
  done
done

# The longest sides accepted, 100 megapixels each way.
for size in 1000000x100 100x1000000; do
  f=$dir/long-$size.png
  "$draw" "${size%x*}" "${size#*x}" png "$f"
  measure "$f" "$size" "png, long"
  rm -f "$f"
done

# 69 bytes: a PNG signature, an IHDR chunk declaring 10000x10000, an IDAT
# chunk of 64 bytes of pixel data and the end chunk.
printf '\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x27\x10\x00\x00\x27\x10\x08\x02\x00\x00\x00\x35\x2c\xf5\x70\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\x60\xa0\x0c\x00\x00\x00\x40\x00\x01\xb7\x34\x7c\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82' >"$dir/empty.png"
measure "$dir/empty.png" 10000x10000 "png, cut"

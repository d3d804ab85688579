#!/usr/bin/env bash
# Every screen klimp-pic makes of the test pictures, one checksum a line:
#   tools/pic-screens.sh [KLIMP-PIC] > screens.txt
#
# Draws the project's own pictures next to the ones kept in tests/pictures
# and converts each of the 16 in the default, --fast, --mono, --max-bytes
# 4000 and --alt 3,6 modes. Two builds make the same screens when their lists
# are the same: run it with each build's klimp-pic (default the release
# build's, built first) and compare the lists with diff. A change that only
# makes the search faster or tidier must leave the list as it was.
#
# Environment: BENCH_DIR where the files go (default a fresh temporary
# folder, removed afterwards); JOBS conversions at a time (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."

pic=${1:-}
if [ -z "$pic" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j6 >/dev/null
  pic=$PWD/build/release/klimp-pic
fi
pictures_tool=$PWD/build/release/pic/klimp-test-pictures
[ -x "$pictures_tool" ] || { echo "pic-screens.sh: $pictures_tool: not built" >&2; exit 2; }

# shellcheck source=tools/bench_common.sh
source tools/bench_common.sh
bench_dir klimp-pic-screens
"$pictures_tool" "$dir"
cp tests/pictures/*.jpg "$dir"/

modes=("default|" "fast|--fast" "mono|--mono" "bytes4000|--max-bytes 4000" "alt|--alt 3,6")
jobs=()
for f in "$dir"/*.jpg "$dir"/*.png; do
  for m in "${modes[@]}"; do jobs+=("$f|$m"); done
done

convert() {
  local f=${1%%|*} rest=${1#*|}
  local label=${rest%%|*} options
  read -r -a options <<<"${rest#*|}"
  local name
  name=$(basename "${f%.*}")
  "$pic" -q "${options[@]}" --raw "$dir/$name.$label.bin" "$f" "$dir/$name.$label.tap"
}
export -f convert
export pic dir
printf '%s\n' "${jobs[@]}" | xargs -P "${JOBS:-4}" -I{} bash -c 'convert "$@"' _ {}

for j in "${jobs[@]}"; do
  f=${j%%|*} rest=${j#*|}
  name=$(basename "${f%.*}")
  file=$dir/$name.${rest%%|*}.bin
  echo "$(sha256sum <"$file" | cut -c1-16) $name ${rest%%|*}"
done

#!/usr/bin/env bash
# Quality, speed and size of klimp-pic on the test pictures: tools/pic-bench.sh
#
# Builds the release preset, draws the project's own pictures next to the
# ones kept in tests/pictures (tests/pictures/README.md lists them all and
# their kinds), converts each picture alone (one process, one core) in every
# mode, and prints per kind of picture and mode the mean quality figure (mean
# blurred CIEDE2000, lower is better), the mean time a picture takes as
# klimp-pic prints it (reading, fitting, searching and the figure itself),
# the mean size klimp gives the screens and the largest. The mono baselines
# are the project's own (tools/pic_baselines.cpp): Floyd-Steinberg in linear
# light, and a 50 % threshold. Nothing here passes or fails; the goals are
# printed beside the figures.
#
# With PIC_BEFORE=PATH (another klimp-pic, an earlier build) it then prints
# a table of each picture's time in the default and --fast modes for both
# builds: the processor time of the whole run, the best of BENCH_RUNS
# (default 3) runs, on one pinned core (BENCH_CPU, default 1) when taskset
# is there, the two builds in turn.
#
# Environment: BENCH_DIR where the files go (default a fresh temporary
# folder, removed afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release -j6 >/dev/null
pic=$PWD/build/release/klimp-pic

# shellcheck source=tools/bench_common.sh
source tools/bench_common.sh
bench_dir klimp-pic-bench
build/release/pic/klimp-test-pictures "$dir"

declare -A kind=(
  [cat]=photograph [coffee]=photograph [rocket]=photograph [ladybird]=photograph [flower]=photograph
  [dune]=photograph [storm]=photograph [astronaut]=portrait [camera]=portrait [elephants]=artwork
  [float]=artwork [sunset]=artwork [logo]=logo [badge]=logo [page]=text [poster]=text
)
pictures=()
for f in tests/pictures/*.jpg "$dir"/*.png; do pictures+=("$f"); done

# One line per picture and mode: kind mode quality seconds bytes.
results=$dir/results.txt
: >"$results"
modes=("colour|" "colour --fast|--fast" "colour --max-bytes 4000|--max-bytes 4000" "mono|--mono" "alt 3,6|--alt 3,6")
for f in "${pictures[@]}"; do
  name=$(basename "${f%.*}")
  k=${kind[$name]:?"no kind for $name"}
  for m in "${modes[@]}"; do
    label=${m%%|*}
    read -r -a options <<<"${m#*|}"
    line=$("$pic" "${options[@]}" "$f" "$dir/out.tap")
    q=$(sed -n 's/.*, quality \([0-9.]*\),.*/\1/p' <<<"$line")
    s=$(sed -n 's/.*, \([0-9.]*\) s$/\1/p' <<<"$line")
    b=$(sed -n 's/.*, klimp \([0-9]*\) bytes,.*/\1/p' <<<"$line")
    [ -n "$b" ] || b=8000
    echo "$k|$label|$q|$s|$b" >>"$results"
  done
  read -r _ _ fq fb _ tq tb < <(build/release/pic/klimp-pic-baselines "$f")
  echo "$k|mono Floyd-Steinberg (baseline)|$fq|0|$fb" >>"$results"
  echo "$k|mono 50 % threshold (baseline)|$tq|0|$tb" >>"$results"
done

echo "klimp-pic on ${#pictures[@]} pictures (tests/pictures/README.md), $(nproc) cores, one used"
echo
echo "| Mode | Kind | Pictures | Quality (mean) | Worst | Seconds a picture | klimp bytes (mean) | largest |"
echo "|---|---|---|---|---|---|---|---|"
awk -F'|' '
  { key = $2 "|" $1; n[key]++; q[key] += $3; t[key] += $4; b[key] += $5
    if (!(key in worst) || $3 > worst[key]) worst[key] = $3
    if (!(key in big) || $5 > big[key]) big[key] = $5
    all = $2 "|all"; n[all]++; q[all] += $3; t[all] += $4; b[all] += $5
    if (!(all in worst) || $3 > worst[all]) worst[all] = $3
    if (!(all in big) || $5 > big[all]) big[all] = $5
    if ($1 == "photograph" || $1 == "artwork") { pa = $2 "|photographs and artwork"; n[pa]++; q[pa] += $3; t[pa] += $4; b[pa] += $5
      if (!(pa in worst) || $3 > worst[pa]) worst[pa] = $3
      if (!(pa in big) || $5 > big[pa]) big[pa] = $5 }
    if (!($2 in seen)) { seen[$2] = 1; order[++modes] = $2 } }
  END {
    split("photograph portrait artwork logo text|photographs and artwork|all", groups, "|")
    split("photograph portrait artwork logo text", kinds, " ")
    for (i = 1; i <= modes; i++) {
      m = order[i]; baseline = m ~ /baseline/
      for (j = 1; j <= 7; j++) {
        g = j <= 5 ? kinds[j] : (j == 6 ? "photographs and artwork" : "all")
        key = m "|" g; if (!(key in n)) continue
        secs = baseline ? "-" : sprintf("%.2f", t[key] / n[key])
        printf "| %s | %s | %d | %.2f | %.2f | %s | %.0f | %d |\n", m, g, n[key], q[key] / n[key], worst[key], secs, b[key] / n[key], big[key]
      }
    }
  }' "$results"
echo
echo "Goals: colour at most 6.5 on photographs and artwork and below 7.2 on every kind; at most 0.4 s a picture,"
echo "0.07 s with --fast; with --max-bytes 4000 every screen at most 4000 bytes and the mean at most 8.5."

[ -n "${PIC_BEFORE:-}" ] || exit 0
runs=${BENCH_RUNS:-3}
pin=()
command -v taskset >/dev/null 2>&1 && pin=(taskset -c "${BENCH_CPU:-1}")
# Processor seconds (user and system) of one run.
cpu_seconds() {
  local t
  t=$( { TIMEFORMAT='%U %S'; time "${pin[@]}" "$@" >/dev/null; } 2>&1)
  awk '{ printf "%.3f", $1 + $2 }' <<<"$t"
}
echo
echo "Seconds a picture, processor time, best of $runs (before: $PIC_BEFORE)"
echo
echo "| Picture | default before | default after | --fast before | --fast after |"
echo "|---|---|---|---|---|"
for f in "${pictures[@]}"; do
  row="| $(basename "$f")"
  for m in "" "--fast"; do
    read -r -a options <<<"$m"
    for bin in "$PIC_BEFORE" "$pic"; do
      best=
      for ((i = 0; i < runs; ++i)); do
        t=$(cpu_seconds "$bin" -q "${options[@]}" "$f" "$dir/out.tap")
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
      done
      row="$row | $best"
      echo "$best" >>"$dir/times-${m:-default}-$([ "$bin" = "$pic" ] && echo after || echo before)"
    done
  done
  echo "$row |"
done
mean() { awk '{ s += $1 } END { printf "%.3f", s / NR }' "$1"; }
echo "| mean | $(mean "$dir/times-default-before") | $(mean "$dir/times-default-after") | $(mean "$dir/times---fast-before") | $(mean "$dir/times---fast-after") |"

# Shared by the benchmark scripts: source it after `cd` to the project root.
#   bench_dir NAME      sets $dir: $BENCH_DIR, or a fresh temporary folder
#                       removed when the script ends
#   now                 nanoseconds since the epoch
#   best CMD...         best wall-clock seconds of $runs runs of CMD; a
#                       function before_run, where the script defines one,
#                       runs before each of them, outside the clock

bench_dir() {
  if [ -n "${BENCH_DIR:-}" ]; then
    dir=$BENCH_DIR
    mkdir -p "$dir"
  else
    dir=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")
    # shellcheck disable=SC2064
    trap "rm -rf '$dir'" EXIT
  fi
}

now() { date +%s%N; }

best() {
  local best_ns=0 t0 t1 i
  for ((i = 0; i < runs; ++i)); do
    if declare -F before_run >/dev/null; then before_run; fi
    t0=$(now)
    "$@"
    t1=$(now)
    if ((best_ns == 0 || t1 - t0 < best_ns)); then best_ns=$((t1 - t0)); fi
  done
  awk -v ns="$best_ns" 'BEGIN { printf "%.4f", ns / 1e9 }'
}

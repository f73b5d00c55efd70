#!/usr/bin/env bash
# Whole-run benchmark of the deployment start-up.
#
#   bench/run_whole.sh [N:M ...]
#
# For every size (N plugin descriptors, M default-object files) it generates a
# plugin directory with bench/gen_plugindir.py and times, in the same run:
#   - SAX2Count over all descriptor files of the directory (the parse baseline),
#   - deployhost deploy into an empty memory repository,
#   - deployhost deploy into an empty SQLite file (--repo),
#   - a second start on that file with nothing changed.
# Each time is the best of BENCH_RUNS runs (wall clock); beside it the ratio to
# the SAX2Count time, the CPU time (user + system) of that run, the wall time
# per descriptor file and the peak memory (maximum resident set size, from
# /usr/bin/time -v). On a busy machine wall time exceeds CPU time; compare the
# CPU column then.
#
# Sizes: the arguments, else BENCH_SIZES, else "100:1000 1000:10000";
# BENCH_LARGE=1 adds 5000:50000 (several minutes).
# Environment:
#   DEPLOYHOST   the deployhost binary (default build/release/host/deployhost)
#   BENCH_RUNS   runs per measurement, best one kept (default 3)
#   BENCH_SEED   generator seed (default 1)
#   BENCH_TMP    where the temporary directories go (default $TMPDIR or /tmp)
#   BENCH_KEEP=1 keep the generated directories, repositories and logs
#   BENCH_CSV    append one line per measurement to this CSV file
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
deployhost="${DEPLOYHOST:-$root/build/release/host/deployhost}"
runs="${BENCH_RUNS:-3}"
seed="${BENCH_SEED:-1}"
generator="$root/bench/gen_plugindir.py"

die() { echo "run_whole.sh: $*" >&2; exit 2; }

sizes=("$@")
if [ ${#sizes[@]} -eq 0 ]; then
  read -r -a sizes <<< "${BENCH_SIZES:-100:1000 1000:10000}"
  if [ "${BENCH_LARGE:-0}" = 1 ]; then sizes+=("5000:50000"); fi
fi
for size in "${sizes[@]}"; do
  [[ "$size" =~ ^[0-9]+:[0-9]+$ ]] || die "size '$size' is not N:M (plugins:objects), e.g. 100:1000"
done
[ -x "$deployhost" ] || die "no deployhost at $deployhost; build it with: tools/build.sh release --target deployhost deployment (or set DEPLOYHOST)"
command -v SAX2Count >/dev/null || die "SAX2Count is missing; install it with: apt-get install libxerces-c-samples"
[ -x /usr/bin/time ] || die "/usr/bin/time is missing; install it with: apt-get install time"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number"

work="$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/bench-whole.XXXXXX")"
if [ "${BENCH_KEEP:-0}" = 1 ]; then
  echo "Keeping the generated files in $work"
else
  trap 'rm -rf "$work"' EXIT
fi

# measure LABEL PREPARE -- COMMAND...
# Runs PREPARE (a shell snippet, may be empty) and then COMMAND, BENCH_RUNS
# times. Sets best (seconds), cpu (user + system seconds of the best run),
# rss (kB, largest of the runs) and rc (first non-zero exit code, else 0). The output of the last run stays in
# $work/LABEL.out and $work/LABEL.err.
measure() {
  local label="$1" prepare="$2"; shift 3
  local start end elapsed run_rc peak
  best="" cpu="" rss=0 rc=0
  for ((run = 1; run <= runs; run++)); do
    if [ -n "$prepare" ]; then eval "$prepare"; fi
    start=$(date +%s.%N)
    run_rc=0
    /usr/bin/time -v -o "$work/$label.time" "$@" >"$work/$label.out" 2>"$work/$label.err" || run_rc=$?
    end=$(date +%s.%N)
    elapsed=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
    peak=$(awk -F': *' '/Maximum resident set size/ { print $2 }' "$work/$label.time")
    if [ "$run_rc" -ne 0 ] && [ "$rc" -eq 0 ]; then rc=$run_rc; fi
    if [ -z "$best" ] || awk -v a="$elapsed" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$elapsed
      cpu=$(awk -F': *' '/User time|System time/ { total += $2 } END { printf "%.3f", total }' "$work/$label.time")
    fi
    if [ "${peak:-0}" -gt "$rss" ]; then rss=${peak:-0}; fi
  done
}

# row TITLE — prints one line of the table from best/rss/rc and the baseline.
row() {
  local title="$1" files="$2"
  if [ "$rc" -ne 0 ]; then
    printf '  %-34s %10s   failed (exit code %s; see the message below)\n' "$title" "-" "$rc"
    return
  fi
  awk -v t="$title" -v s="$best" -v base="$sax_best" -v c="$cpu" -v f="$files" -v kb="$rss" 'BEGIN {
        printf "  %-34s %10.3f %9.2fx %9.3f %10.1f %11.1f\n", t, s, s / base, c, s * 1e6 / f, kb / 1024 }'
}

na_row() { printf '  %-34s %10s %10s %9s %10s %11s   (%s)\n' "$1" "n/a" "n/a" "n/a" "n/a" "n/a" "$2"; }

csv() {
  [ -n "${BENCH_CSV:-}" ] || return 0
  [ -s "$BENCH_CSV" ] || echo "plugins,objects,measurement,best_s,ratio_to_sax2count,cpu_s,peak_rss_kb,exit_code" > "$BENCH_CSV"
  awk -v n="$1" -v m="$2" -v what="$3" -v s="$best" -v base="$sax_best" -v c="$cpu" -v kb="$rss" -v rc="$rc" \
    'BEGIN { printf "%s,%s,%s,%s,%.3f,%s,%s,%s\n", n, m, what, s, s / base, c, kb, rc }' >> "$BENCH_CSV"
}

# The deployhost summary lines that say what a run did, for the reader to
# check that the run did real work (or, for the second start, none) and that
# the generated directory raised no assertion reports.
summary_of() {
  echo "  what $2 reported:"
  grep -E '^ *(objects|plugins|assertion reports):' "$work/$1.out" | sed 's/^ */      /' || true
}

show_failure() {
  echo "      command output (last lines of $1):"
  tail -n 5 "$work/$1.err" "$work/$1.out" 2>/dev/null | sed 's/^/      | /'
}

# The two SQLite lines: a deployment into an empty file (the file is removed
# before every run), then starts on the file the last of them left behind.
measure_sqlite() {
  local dir="$1" repo="$2" files="$3"
  rm -f "$work/sqlite_warm.out"
  measure sqlite_cold "rm -f '$repo' '$repo-wal' '$repo-shm'" -- "$deployhost" deploy --plugins "$dir" --repo "$repo"
  if [ "$rc" -ne 0 ] && grep -qiE 'not (yet )?(supported|available)|not available yet|unknown option|not implemented' \
       "$work/sqlite_cold.err" "$work/sqlite_cold.out"; then
    na_row "deploy, empty SQLite file" "--repo is not supported by this build"
    na_row "second start, nothing changed" "--repo is not supported by this build"
    return 0
  fi
  row "deploy, empty SQLite file" "$files"; csv "$n" "$m" deploy_sqlite_cold
  if [ "$rc" -ne 0 ]; then
    show_failure sqlite_cold
    na_row "second start, nothing changed" "no repository file"
    return 0
  fi
  measure sqlite_warm "" -- "$deployhost" deploy --plugins "$dir" --repo "$repo"
  row "second start, nothing changed" "$files"; csv "$n" "$m" deploy_sqlite_warm
  if [ "$rc" -ne 0 ]; then show_failure sqlite_warm; fi
  return 0
}

echo "Whole-run benchmark: best of $runs runs per line; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "deployhost: $deployhost"
for size in "${sizes[@]}"; do
  n="${size%%:*}" m="${size##*:}"
  dir="$work/plugins-$n-$m"
  repo="$work/repo-$n-$m.db"
  python3 "$generator" "$dir" --plugins "$n" --objects "$m" --seed "$seed" >/dev/null
  list="$work/list-$n-$m.txt"
  find "$dir" -maxdepth 1 -type f \( -name '*_pin.xml' -o -name '*_dfo.xml' \) | sort > "$list"
  files=$(wc -l < "$list")
  bytes=$(xargs cat < "$list" | wc -c)

  echo
  echo "== N=$n plugins, M=$m default objects: $files descriptor files, $((bytes / 1024)) KiB of XML, $(find "$dir" -type f | wc -l) files in all"
  printf '  %-34s %10s %10s %9s %10s %11s\n' "measurement" "best (s)" "vs SAX2" "cpu (s)" "us/file" "peak (MiB)"

  measure sax "" -- SAX2Count -l "$list"
  [ "$rc" -eq 0 ] || { show_failure sax; die "SAX2Count failed on $list"; }
  sax_best=$best
  row "SAX2Count (all descriptor files)" "$files"; csv "$n" "$m" sax2count

  measure memory "" -- "$deployhost" deploy --plugins "$dir"
  memory_rc=$rc
  row "deploy, memory repository" "$files"; csv "$n" "$m" deploy_memory
  if [ "$memory_rc" -ne 0 ]; then show_failure memory; fi

  measure_sqlite "$dir" "$repo" "$files"
  if [ "$memory_rc" -eq 0 ]; then summary_of memory "the memory deployment"; fi
  if [ -s "$work/sqlite_warm.out" ]; then summary_of sqlite_warm "the second start"; fi
done

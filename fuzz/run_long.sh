#!/bin/bash
# One fuzz target for a set time, from its corpus in the repository; what it found that
# reaches code the corpus did not is merged back into that corpus, so the next run and the
# default test run's replay start from it. A finding (crash, broken property, leak) fails
# the run and is kept as <findings>/<target>-crash-*.
#
#   run_long.sh <fuzz binary> <corpus directory> <seconds> <findings directory>
#
# The seconds may be overridden with TAV_FUZZ_SECONDS. The last line names the executions
# and the new corpus entries.
set -euo pipefail

binary=$1 corpus=$2 seconds=${TAV_FUZZ_SECONDS:-$3} findings=$4
name=$(basename "$binary")
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$corpus"/. "$work"/

log=$findings/$name.log
status=0
"$binary" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$findings/$name-" "$work" >"$log" 2>&1 || status=$?
executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)

# The corpus kept is the hand-made seeds (named for what they hold) and the fewest found
# inputs (named by their SHA-1, as libFuzzer names them) that reach all the code the seeds,
# the earlier found inputs and this run's reach.
is_found='^[0-9a-f]{40}$'
mkdir "$work.kept" "$work.found"
trap 'rm -rf "$work" "$work.kept" "$work.found"' EXIT
for f in "$corpus"/*; do
  if [[ $(basename "$f") =~ $is_found ]]; then cp "$f" "$work.found"/; else cp "$f" "$work.kept"/; fi
done
before=$(find "$work.found" -type f | wc -l)
new=0
if "$binary" -merge=1 -timeout=25 -rss_limit_mb=2048 "$work.kept" "$work.found" "$work" >>"$log" 2>&1; then
  for f in "$corpus"/*; do
    if [[ $(basename "$f") =~ $is_found ]]; then rm "$f"; fi
  done
  for f in "$work.kept"/*; do
    base=$(basename "$f")
    [[ $base =~ $is_found ]] || continue
    [ -e "$work.found/$base" ] || new=$((new + 1))
    cp "$f" "$corpus"/
  done
else
  echo "$name: the merge failed; the corpus is left as it was (see $log)"
  status=1
fi
after=$(find "$corpus" -type f -regextype egrep -regex ".*/[0-9a-f]{40}" | wc -l)

echo "$name: ${executions:-?} executions in ${seconds} s; found inputs kept: $after ($new new, $before before); exit $status"
if [ "$status" -ne 0 ]; then
  grep -E 'fuzz target:|ERROR: |SUMMARY: |runtime error' "$log" | head -20
  exit 1
fi

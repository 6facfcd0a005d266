#!/usr/bin/env bash
# The neighbour table's figures on the simulated host, as ratios against references taken
# in the same run: refreshing a known neighbour in a full table of 4,096 (names a sender
# chose to share one bucket, numbered names, names as real sites have them) against
# refreshing it in a table of one; a refused new neighbour; each intake against the
# checksum alone over the same bytes; an ager run with nothing due in a full table against
# one in a table of one.
# Usage: bench/table_bench.sh [BUILD_DIR=build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
[ -d "$BUILD" ] || cmake --preset release >/dev/null
cmake --build "$BUILD" --target rcv_bench >/dev/null
"$BUILD/bench/rcv_bench" --benchmark_format=csv --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>/dev/null |
  awk -F, '
    $1 ~ /_median"?$/ { name = $1; gsub(/"/, "", name); sub(/_median$/, "", name); ns[name] = $3 }
    function row(measure, a, b) {
      printf "| %-44s | %8.1f ns | %8.1f ns | %5.2f |\n", measure, ns[a], ns[b], ns[a] / ns[b]
    }
    END {
      printf "| %-44s | %11s | %11s | %5s |\n", "measure", "tav", "reference", "ratio"
      printf "|%s|%s|%s|%s|\n", "----------------------------------------------", "-------------", "-------------", "-------"
      row("refresh, 4,096 in one bucket / table of one", "BM_RefreshInFullTable/one_bucket", "BM_IntakeRefresh")
      row("refresh, 4,096 numbered / table of one", "BM_RefreshInFullTable/numbered", "BM_IntakeRefresh")
      row("refresh, 4,096 real names / table of one", "BM_RefreshInFullTable/real", "BM_IntakeRefresh")
      row("refused by a full table / checksum", "BM_RefusedByFullTable", "BM_ChecksumOnly")
      row("refresh, table of one / checksum", "BM_IntakeRefresh", "BM_ChecksumOnly")
      row("new neighbour / checksum", "BM_IntakeNewNeighbour", "BM_ChecksumOnly")
      row("ager run, nothing due, 4,096 / table of one", "BM_AgerRun/4096", "BM_AgerRun/1")
    }'

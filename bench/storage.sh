#!/usr/bin/env bash
# Google Benchmark of BoardLaden/BoardSpeichern (20 tiles) on SQLite and a throwaway
# PostgreSQL on 127.0.0.1, and gruppiereKacheln over 200 tiles. Takes the portal binary;
# storage_bench sits next to it (cmake -DPORTAL_BENCH=ON, target storage_bench).
set -euo pipefail
BIN=${1:-build/orvana-portal}
PROG=$(dirname "$BIN")/storage_bench
MINZEIT=${MINZEIT:-1}
cd "$(dirname "$0")/.."
[[ -x $PROG ]] || { echo "storage_bench not built (needs libbenchmark-dev and -DPORTAL_BENCH=ON)" >&2; exit 1; }
PROG=$(realpath "$PROG")
# The PostgreSQL server's notices (schema already there) are not part of the figures.
scripts/with-postgres "$PROG" --benchmark_min_time="$MINZEIT" 2>&1 | grep -v "^NOTICE:"

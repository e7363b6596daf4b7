#!/usr/bin/env bash
# Runs every benchmark against the build in $1 (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
B=${1:-build}
for b in bench/static.sh bench/board.sh bench/login.sh bench/storage.sh bench/webdav.sh; do
  [[ -x $b ]] || continue
  echo "== $b"
  "$b" "$B/orvana-portal"
done

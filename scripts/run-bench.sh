#!/usr/bin/env bash
# Runs every benchmark program that the build produced.
set -euo pipefail
build="${1:-build}"
shopt -s nullglob
for b in "$build"/bench/*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  QT_QPA_PLATFORM=offscreen "$b"
done

#!/usr/bin/env bash
# Starts the server in demonstration mode on a scratch copy of the example
# settings, so the example itself is never changed by the server's writes.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# The build folder (make passes its BUILD); relative to the source folder.
build="${BUILD:-build}"
case "$build" in /*) ;; *) build="$here/$build" ;; esac
folder="${DEMO_FOLDER:-$build/demo-run}"
mkdir -p "$folder"
cp -n "$here"/examples/demo/* "$folder"/ 2>/dev/null || true
args=(--app-folder "$folder")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  args+=(--headless)
fi
echo "Serving from $folder (clients on the port set in $folder/tcpserve.ini)"
exec "$build/cvn-server" "${args[@]}" "$@"

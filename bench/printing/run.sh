#!/usr/bin/env bash
# Runs the printing benchmark against a private CUPS scheduler with 20 queues
# (the two test queues and 18 more PDF-driver queues printing to /dev/null).
# Usage: bench/printing/run.sh [build folder] [benchmark options...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
shift || true
dir=$(mktemp -d /tmp/lumenbrook-bench-cups-XXXXXX)
trap 'bash "$here/../../tests/cups/cupsd_stop.sh" "$dir"; rm -rf "$dir"' EXIT
bash "$here/../../tests/cups/cupsd_start.sh" "$dir" 18
CUPS_SERVER=$dir/cups.sock "$build/bench/printing/bench_printing" "$@"

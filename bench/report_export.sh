#!/usr/bin/env bash
# Exports the error report for a large log (1 GiB unless told otherwise) and prints a
# table: wall time and the peak resident size of the export.
# Usage: bench/report_export.sh [--size-mib N] [--runs N] [--dir PATH]
#        (build dir: $MIRVO_BUILD_DIR or build/; the folder needs twice the log's size free)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${MIRVO_BUILD_DIR:-build}
[ -f "$build_dir/build.ninja" ] || cmake -S . -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target mirvo_report_export_bench >/dev/null
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) cpus, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
     "$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) memory"
echo "build type: $(grep -m1 CMAKE_BUILD_TYPE: "$build_dir/CMakeCache.txt" | cut -d= -f2)"
"$build_dir/bench/mirvo_report_export_bench" "$@"

#!/usr/bin/env bash
# Measures the whole program against a bare WebKitGTK window on the same stack and
# prints a table: start-up, one correction, memory, idle and busy CPU.
# Usage: bench/run.sh [--runs N] [--corrections N] [--idle-seconds S]
#        (build dir: $MIRVO_BUILD_DIR or build/)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${MIRVO_BUILD_DIR:-build}
[ -f "$build_dir/build.ninja" ] || cmake -S . -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target mirvo-bench-whole >/dev/null
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) cpus, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
     "$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) memory"
echo "build type: $(grep -m1 CMAKE_BUILD_TYPE: "$build_dir/CMakeCache.txt" | cut -d= -f2)," \
     "WebKitGTK $(pkg-config --modversion webkit2gtk-4.1)"
echo
"$build_dir/bench/mirvo-bench-whole" "$@"

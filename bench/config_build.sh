#!/usr/bin/env bash
# Builds the program's configuration repeatedly and prints a table of timings.
# Usage: bench/config_build.sh [runs]   (build dir: $MIRVO_BUILD_DIR or build/)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${MIRVO_BUILD_DIR:-build}
[ -f "$build_dir/build.ninja" ] || cmake -S . -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target mirvo_config_bench >/dev/null
echo "cpus: $(nproc)  build type: $(grep -m1 CMAKE_BUILD_TYPE "$build_dir/CMakeCache.txt" | cut -d= -f2)"
"$build_dir/bench/mirvo_config_bench" "${1:-20}"

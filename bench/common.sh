# Shared by the bench/*.sh scripts: configures the build folder when needed, builds the
# given target and prints the machine line. Sets $build_dir.
# Usage (after `cd` to the repository): . bench/common.sh; bench_build TARGET
build_dir=${MIRVO_BUILD_DIR:-build}
bench_build() {
  [ -f "$build_dir/build.ninja" ] || cmake -S . -B "$build_dir" -G Ninja >/dev/null
  cmake --build "$build_dir" --target "$1" >/dev/null
  echo "cpus: $(nproc)  build type: $(grep -m1 CMAKE_BUILD_TYPE "$build_dir/CMakeCache.txt" | cut -d= -f2)"
}

// Prints how long building the compiled-in configuration takes (it decodes
// every tray and window image) and how long serving each page file takes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config/configuration.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Times in milliseconds, as measure() and main fill them.
struct Stats {
  double min, median, max;
};

template <class F>
Stats measure(int runs, F&& work) {
  // Runs work once per pass and records each wall time. After sorting, the median is the element
  // at index size/2, so for an even count it is the upper of the two middle ones (20 runs: index
  // 10). front() and back() need at least one run, and main clamps the count to 1.
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::ranges::sort(ms);
  return {ms.front(), ms[ms.size() / 2], ms.back()};
}

void row(const std::string& what, Stats s, const std::string& note = "") {
  std::printf("| %-44s | %8.2f | %8.2f | %8.2f | %-24s |\n", what.c_str(), s.min, s.median, s.max, note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // A missing argument gives 20 runs; a non-numeric or negative one becomes 1 through std::max.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::printf("runs per row: %d\n\n", runs);
  std::printf("| %-44s | %8s | %8s | %8s | %-24s |\n", "step", "min ms", "median", "max ms", "note");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(10, '-').c_str(),
              std::string(10, '-').c_str(), std::string(10, '-').c_str(), std::string(26, '-').c_str());

  // The first build is timed alone, before the repeated ones, so its cold cost is not hidden in
  // their median.
  const auto first_start = Clock::now();
  auto first = mirvo::config::build_configuration();
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - first_start).count();
  if (!first) {
    std::fprintf(stderr, "build_configuration: %s\n", first.error().c_str());
    return 1;
  }
  // A single sample, so min, median and max are the same value.
  row("build_configuration (first, cold)", {first_ms, first_ms, first_ms}, "page faults included");
  row("build_configuration", measure(runs, [] { (void)mirvo::config::build_configuration(); }),
      "11 images, 44,042,896 B");

  // Reached only when the first build succeeded; the configuration stays owned by first for the
  // rest of main.
  const auto& config = **first;
  // Each page file is served once per run by its key; the key is cut to 34 characters to fit the
  // column.
  for (const auto& file : config.page_files()) {
    row("page_file " + std::string(file.key).substr(0, 34), measure(runs, [&] { (void)config.page_file(file.key); }),
        std::to_string(file.compressed_size) + " -> " + std::to_string(file.decoded_size) + " B");
  }
  row("grant_allows (hit, last group)",
      measure(runs,
              [&] {
                // A single check is too short to time, so each sample runs 1000 of them and the
                // row is per thousand.
                for (int i = 0; i < 1000; ++i)
                  (void)config.grant_allows("window", "title", "main", mirvo::config::kPageOrigin);
              }),
      "per 1000 checks");
  return 0;
}

// Prints how long exporting the error report takes for a large log and how much memory
// it needs. Each export runs in a child process of its own, so the peak resident size
// that the kernel reports for the child is the export's (next to a child that exports
// nothing, for the floor).
// Usage: mirvo_report_export_bench [--size-mib N] [--runs N] [--dir PATH]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/diagnostics.hpp"
#include "platform/memory/fixed_folders.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::uint64_t size_mib = 1024;
  int runs = 3;
  fs::path dir = fs::temp_directory_path();
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--size-mib")
      options.size_mib = std::strtoull(argv[i + 1], nullptr, 10);
    else if (key == "--runs")
      options.runs = std::max(1, std::atoi(argv[i + 1]));
    else if (key == "--dir")
      options.dir = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: %s [--size-mib N] [--runs N] [--dir PATH]\n", argv[0]);
      std::exit(2);
    }
  }
  return options;
}

// Log lines as the program writes them, with Danish letters and an emoji, up to the size.
void write_log(const fs::path& path, std::uint64_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (int n = 0; block.size() < (1u << 20); ++n)
    block += "2026-03-05 09:04:07 | Correction request started: rettelse " + std::to_string(n) +
             " af \xC3\xA6\xC3\xB8\xC3\xA5 \xF0\x9F\x98\x80\n";
  for (std::uint64_t written = 0; written < bytes; written += block.size()) out << block;
}

struct Run {
  double seconds;
  double peak_mib;
  bool ok;
};

// Runs `work` in a child; answers its wall time and peak resident size.
template <class F>
Run in_child(F&& work) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return {0, 0, false};
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::string pattern = (options.dir / "mirvo-report-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  const auto folders = mirvo::platform::memory::FixedFolders::under(root);
  fs::create_directories(root / "Downloads");
  const fs::path log = root / "data/logs/mirvo.log";
  write_log(log, options.size_mib << 20);
  const double log_mib = static_cast<double>(fs::file_size(log)) / (1 << 20);

  const Run floor = in_child([] { return true; });
  std::vector<double> seconds, peaks;
  bool all_ok = true;
  for (int i = 0; i < options.runs; ++i) {
    const Run run = in_child([&] { return mirvo::host::export_diagnostic_report(folders, "0.1.17").has_value(); });
    all_ok = all_ok && run.ok;
    seconds.push_back(run.seconds);
    peaks.push_back(run.peak_mib);
  }
  const bool whole = fs::file_size(root / "Downloads/Mirvo-fejlrapport.txt") > fs::file_size(log);
  fs::remove_all(root);

  std::printf("log: %.0f MiB in %s; runs: %d\n\n", log_mib, options.dir.c_str(), options.runs);
  std::printf("| %-40s | %10s |\n", "measure", "value");
  std::printf("|%s|%s|\n", std::string(42, '-').c_str(), std::string(12, '-').c_str());
  std::printf("| %-40s | %10.2f |\n", "export, wall time (s, median)", median(seconds));
  std::printf("| %-40s | %10.2f |\n", "export, wall time (s, slowest)", *std::ranges::max_element(seconds));
  std::printf("| %-40s | %10.0f |\n", "throughput (MiB/s, median)", log_mib / median(seconds));
  std::printf("| %-40s | %10.1f |\n", "peak resident size of the export (MiB)", *std::ranges::max_element(peaks));
  std::printf("| %-40s | %10.1f |\n", "peak resident size, no export (MiB)", floor.peak_mib);
  std::printf("| %-40s | %10s |\n", "every export succeeded, report whole", all_ok && whole ? "yes" : "NO");
  return all_ok && whole ? 0 : 1;
}

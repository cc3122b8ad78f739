#pragma once
// The host's small file features: the onboarding marker, the diagnostic log and the
// error report. Every call resolves its folders afresh and holds no file open afterwards.
#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/app_folders.hpp"
#include "util/result.hpp"

namespace mirvo::host {

inline constexpr std::string_view kOnboardingFileName = "onboarding_complete";
inline constexpr std::string_view kLogFileName = "mirvo.log";
inline constexpr std::string_view kReportFileName = "Mirvo-fejlrapport.txt";
// The report is written under a draft name beside it first: this, ten letters and digits
// chosen at random, and ".tmp".
inline constexpr std::string_view kReportDraftPrefix = ".Mirvo-fejlrapport.txt.";
inline constexpr std::size_t kReportDraftRandomLength = 10;
inline constexpr std::string_view kReportDraftSuffix = ".tmp";

// The marker's path: the app data folder joined with "onboarding_complete".
Result<std::filesystem::path> onboarding_file_path(const platform::AppFolders& folders);

// True when something exists at the marker's path (symbolic links followed); false when
// nothing does or the path cannot be resolved.
bool has_completed_onboarding(const platform::AppFolders& folders);

// Writes the marker ("completed"), creating the app data folder when missing, then writes
// the line "Onboarding completed" to `out`. Something other than a regular file or a
// folder in the marker's place (a FIFO, a device) is refused at once, never waited on:
// "onboarding_complete er ikke en almindelig fil".
Result<void> complete_onboarding(const platform::AppFolders& folders, std::ostream& out);

// One log line: local time "%Y-%m-%d %H:%M:%S", " | ", the message unchanged, a line feed.
std::string diagnostic_log_line(const std::tm& local_time, std::string_view message);

// Appends one log line stamped with the local time now to mirvo.log in the app log folder
// (both created when missing). The line goes to the file in a single append, so lines of
// concurrent writers (threads or processes) never mix. Only a regular file (or a link to
// one) is written to; anything else in the log's place (a FIFO, with or without a
// reader, a device) is refused at once, never waited on: "mirvo.log er ikke en
// almindelig fil".
Result<void> write_diagnostic_log(const platform::AppFolders& folders, std::string_view message);

// The error report's text for a version and a log text.
std::string compose_diagnostic_report(std::string_view version, std::string_view log_text);

// Writes "Mirvo-fejlrapport.txt" into the Downloads folder (which is not created), holding
// the version, the build target and the whole log; answers the report's path as text.
// The report is written to a new file in the folder and renamed over that name once it
// is whole, so a link in its place is replaced rather than followed, and a failed export
// leaves an earlier report as it was. The log is copied in bounded chunks, so memory does
// not grow with it; it may take a while for a large log (the command runs as a task).
Result<std::string> export_diagnostic_report(const platform::AppFolders& folders, std::string_view version);

}  // namespace mirvo::host

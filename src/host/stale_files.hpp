#pragma once
// What interrupted work of earlier runs left behind (a quit or a kill during an update
// or a report export): the updater's temporary folders and drafts of the error report.
// A start removes them.
#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/app_folders.hpp"

namespace mirvo::host {

// How long a leftover must have stood unchanged before a start removes it: longer than
// a download, an unpacking or an export of another running instance keeps its files
// unchanged.
inline constexpr std::chrono::hours kStaleAge{1};

// Removes the program's own leftovers from the folders where it makes them: the
// updater's download and unpacking folders, and its backup folders when they are empty
// (a full one may hold the only copy of an old version, which an error named), from the
// system's temporary folder and from the folder of the bundle around `executable` (when
// the program runs from one); drafts of the error report from the Downloads folder. Only
// entries of exactly such a name and type that belong to this user and that nothing in
// them changed for kStaleAge before `now`; a symbolic link is never followed nor removed.
// Read-only folders inside go too. Failures are ignored: nothing depends on this.
void remove_stale_files(const platform::AppFolders& folders, const std::optional<std::filesystem::path>& executable,
                        std::chrono::system_clock::time_point now);

}  // namespace mirvo::host

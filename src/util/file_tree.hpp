#pragma once
// Folder trees on disk: listing a folder, removing one whole, and the process's
// file-creation mask.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace mirvo {

// Removes `name` in the folder open as `folder_fd`, and everything below it, as
// `rm -rf` does: a missing entry is no failure. Symbolic links are removed, never
// followed. A folder of ours that we may not read or change (0555, 0000) is first made
// ours to empty (u+rwx), without following links, so a read-only tree goes too.
// Fails with the first error that keeps something from going.
Result<void> remove_tree_at(int folder_fd, std::string_view name);
// The same for a path.
Result<void> remove_tree(const std::filesystem::path& path);

// The names in the folder open as `folder_fd` ("." and ".." left out), read whole before
// the caller changes anything in it; none when it cannot be read.
std::vector<std::string> names_in_folder(int folder_fd);

// The process's file-creation mask, read without changing it (from /proc/self/status:
// umask(2) can only be read by setting it, which other threads would notice); 022
// where the system does not tell.
mode_t file_creation_mask();

}  // namespace mirvo

#pragma once
// Reading a whole file into memory. No failure ends the process (iostreams throw from
// their iterators when the read itself fails): each one is an error value, whether the
// file is missing, a folder, unreadable, or gone between the open and the read (a
// process's /proc entry).
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace mirvo {

// The content of the regular file at `path` (a link is followed). Anything else is
// refused at once, without waiting: a folder ("Is a directory (os error 21) at path
// \"…\""), and a FIFO, a device or a socket ("Not a regular file at path \"…\""); the open
// never blocks, so a FIFO without a writer cannot hold the caller. Other failures read
// "<system text> (os error N) at path \"…\"".
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Everything left to read from the open descriptor `fd` up to its end (interrupted reads
// are resumed); `path` names it in error texts. For a file already open whose reading may
// fail.
Result<std::string> read_to_end(int fd, std::string_view path);

}  // namespace mirvo

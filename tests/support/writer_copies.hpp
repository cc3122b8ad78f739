#pragma once
// The clipboard flavours recorded from LibreOffice Writer 7.4 for marked paragraphs and
// list items (tests/fixtures/writer/: the text as "<name>.txt", the RTF as "<name>.rtf").
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace mirvo::test {

// The recorded file `name`, byte for byte; a missing one fails the test.
inline std::string writer_copy(const std::string& name) {
  const auto path = std::filesystem::path(MIRVO_SOURCE_DIR) / "tests/fixtures/writer" / name;
  if (!std::filesystem::is_regular_file(path)) ADD_FAILURE() << "missing fixture " << name;
  return read_file(path);
}

}  // namespace mirvo::test

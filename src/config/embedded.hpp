#pragma once
// The build-generated tables of the page files and images (see tools/mirvo_embed.cpp
// and src/config/CMakeLists.txt). Internal to mirvo_config.
#include <cstddef>
#include <span>
#include <string_view>

namespace mirvo::config::embedded {

struct StoredPageFile {
  std::string_view key;  // request path, "/index.html"
  std::string_view content_type;
  std::string_view script_hash;  // documents only: "'sha256-…'"; empty otherwise
  std::size_t offset;            // into page_blob()
  std::size_t compressed_size;
  std::size_t decoded_size;
};

std::span<const StoredPageFile> page_files();
const unsigned char* page_blob();

inline constexpr std::size_t kImageCount = 11;  // window, ready, error, 8 busy frames

struct StoredImage {
  std::string_view name;
  int width;
  int height;
  const unsigned char* rgba;  // width x height x 4 bytes, raw
  std::size_t size;
};

// In the order window icon, ready icon, error icon, busy frames 0 to 7.
std::span<const StoredImage, kImageCount> images();

}  // namespace mirvo::config::embedded

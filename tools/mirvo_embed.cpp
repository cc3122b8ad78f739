// Build-time packer for the files the program carries inside itself.
//
//   mirvo_embed page <page-dir> <out.cpp> <out.bin>
//       Brotli-compresses every file below <page-dir> into one blob and writes
//       a C++ table (key, content type, offsets, sizes, script digest) that
//       pulls the blob in with .incbin.
//   mirvo_embed image <in.png> <width> <height> <out.rgba>
//       Decodes a PNG to straight RGBA rows (no padding), checks its size and
//       writes the raw pixels, which the program maps in as they are.
//   mirvo_embed flatten <in.png> <out.png>
//       Puts a PNG with alpha onto white and writes it as 8-bit RGB.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/content_type.hpp"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& text) {
  std::cerr << "mirvo_embed: " << text << '\n';
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) die("cannot write " + path.string());
}

// Writes only when the content differs, so unchanged inputs do not force
// dependants to rebuild.
void write_if_changed(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (fs::exists(path, ec) && read_file(path) == bytes) return;
  write_file(path, bytes);
}

std::string brotli(std::string_view in, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    die("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_base64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr)) die("sha256 failed");
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(length));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// ---- page ------------------------------------------------------------------

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The value of attribute `name` inside one start tag, if present.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  const std::string low = lower(tag);
  std::size_t at = 0;
  while ((at = low.find(name, at)) != std::string::npos) {
    const bool starts = at > 0 && std::isspace(static_cast<unsigned char>(low[at - 1]));
    std::size_t pos = at + name.size();
    while (pos < low.size() && std::isspace(static_cast<unsigned char>(low[pos]))) ++pos;
    if (!starts || pos >= low.size() || low[pos] != '=') {
      at += name.size();
      continue;
    }
    ++pos;
    while (pos < low.size() && std::isspace(static_cast<unsigned char>(low[pos]))) ++pos;
    if (pos >= tag.size()) return std::nullopt;
    if (tag[pos] == '"' || tag[pos] == '\'') {
      const std::size_t end = tag.find(tag[pos], pos + 1);
      if (end == std::string_view::npos) return std::nullopt;
      return std::string(tag.substr(pos + 1, end - pos - 1));
    }
    std::size_t end = pos;
    while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) && tag[end] != '>') ++end;
    return std::string(tag.substr(pos, end - pos));
  }
  return std::nullopt;
}

// The document's first script: its referenced file's bytes or its inline text.
std::optional<std::string> document_script(const std::string& html, const fs::path& document, const fs::path& root) {
  const std::string low = lower(html);
  const std::size_t open = low.find("<script");
  if (open == std::string::npos) return std::nullopt;
  const std::size_t tag_end = low.find('>', open);
  if (tag_end == std::string::npos) return std::nullopt;
  const std::string_view tag(html.data() + open, tag_end - open);
  if (auto src = attribute(tag, "src")) {
    std::string ref = *src;
    ref = ref.substr(0, ref.find_first_of("?#"));
    const fs::path file = ref.starts_with('/') ? root / ref.substr(1) : document.parent_path() / ref;
    if (!fs::is_regular_file(file)) die("script " + *src + " named by " + document.string() + " is missing");
    return read_file(file);
  }
  const std::size_t close = low.find("</script", tag_end);
  if (close == std::string::npos) return std::nullopt;
  return html.substr(tag_end + 1, close - tag_end - 1);
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + '"';
}

int pack_page(const fs::path& root, const fs::path& out_cpp, const fs::path& out_bin) {
  if (!fs::is_directory(root)) die("page folder " + root.string() + " is missing");
  // Sorted by key, so the program can look keys up by binary search.
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      files.emplace_back("/" + fs::relative(entry.path(), root).generic_string(), entry.path());
  }
  std::ranges::sort(files);

  std::string blob;
  std::ostringstream table;
  for (const auto& [key, file] : files) {
    const std::string bytes = read_file(file);
    const std::string packed = brotli(bytes, BROTLI_MAX_QUALITY);
    std::string hash;
    if (file.extension() == ".html") {
      if (auto script = document_script(bytes, file, root)) hash = "'sha256-" + sha256_base64(*script) + "'";
    }
    table << "    {" << cpp_string(key) << ", " << cpp_string(mirvo::config::content_type_for(key)) << ", "
          << cpp_string(hash) << ", " << blob.size() << "u, " << packed.size() << "u, " << bytes.size() << "u},\n";
    blob += packed;
  }
  if (files.empty()) die("page folder " + root.string() + " holds no files");

  std::ostringstream cpp;
  cpp << "// Generated by mirvo_embed from " << root.generic_string() << ". Do not edit.\n"
      << "#include \"config/embedded.hpp\"\n\n"
      << "extern \"C\" const unsigned char mirvo_page_blob[];\n"
      << "asm("
      << cpp_string(
             ".section .rodata.mirvo_page,\"a\"\n.balign 16\n"
             ".globl mirvo_page_blob\n.hidden mirvo_page_blob\nmirvo_page_blob:\n"
             ".incbin " +
             cpp_string(fs::absolute(out_bin).generic_string()) + "\n.byte 0\n.previous\n")
      << ");\n\n"
      << "namespace mirvo::config::embedded {\n\n"
      << "namespace {\nconstexpr StoredPageFile kFiles[] = {\n"
      << table.str() << "};\n}  // namespace\n\n"
      << "std::span<const StoredPageFile> page_files() { return kFiles; }\n"
      << "const unsigned char* page_blob() { return mirvo_page_blob; }\n\n"
      << "}  // namespace mirvo::config::embedded\n";
  write_if_changed(out_bin, blob);
  write_if_changed(out_cpp, cpp.str());
  return 0;
}

// ---- images ----------------------------------------------------------------

struct Pixels {
  std::uint32_t width = 0, height = 0;
  std::string rgba;
};

Pixels read_png(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) die(path.string() + ": " + image.message);
  image.format = PNG_FORMAT_RGBA;  // straight alpha, sRGB, 8 bits per channel
  Pixels out{image.width, image.height, std::string(PNG_IMAGE_SIZE(image), '\0')};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) die(path.string() + ": " + image.message);
  return out;
}

int pack_image(const fs::path& in, std::uint32_t width, std::uint32_t height, const fs::path& out) {
  const Pixels pixels = read_png(in);
  if (pixels.width != width || pixels.height != height) {
    die(in.string() + " is " + std::to_string(pixels.width) + "x" + std::to_string(pixels.height) + ", expected " +
        std::to_string(width) + "x" + std::to_string(height));
  }
  write_if_changed(out, pixels.rgba);
  return 0;
}

int flatten(const fs::path& in, const fs::path& out) {
  const Pixels pixels = read_png(in);
  std::string rgb;
  rgb.reserve(pixels.rgba.size() / 4 * 3);
  for (std::size_t i = 0; i < pixels.rgba.size(); i += 4) {
    const unsigned alpha = static_cast<unsigned char>(pixels.rgba[i + 3]);
    for (std::size_t c = 0; c < 3; ++c) {
      const unsigned value = static_cast<unsigned char>(pixels.rgba[i + c]);
      rgb += static_cast<char>((value * alpha + 255 * (255 - alpha) + 127) / 255);
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = pixels.width;
  image.height = pixels.height;
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, out.c_str(), 0, rgb.data(), 0, nullptr))
    die(out.string() + ": " + image.message);
  return 0;
}

std::uint32_t dimension(const char* text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value == 0 || value > 16384) die(std::string("bad dimension ") + text);
  return static_cast<std::uint32_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "page") return pack_page(argv[2], argv[3], argv[4]);
  if (args.size() == 5 && args[0] == "image")
    return pack_image(argv[2], dimension(argv[3]), dimension(argv[4]), argv[5]);
  if (args.size() == 3 && args[0] == "flatten") return flatten(argv[2], argv[3]);
  std::cerr << "usage: mirvo_embed page <dir> <out.cpp> <out.bin>\n"
               "       mirvo_embed image <in.png> <width> <height> <out.br>\n"
               "       mirvo_embed flatten <in.png> <out.png>\n";
  return 2;
}

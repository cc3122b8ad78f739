/*
 * Builds a gzip-compressed pax-restricted tar archive in memory, one entry at a time. Each public
 * adder passes a path, file type, mode and an optional content, symlink target or hard-link target
 * to add, which writes a header and then the data through libarchive. libarchive hands each chunk
 * it produces to collect, which appends it to out_, so the bytes grow as entries are added.
 * bytes() closes the archive, which flushes the gzip stream and the tar end, and then returns what
 * was collected, so it belongs after the last entry.
 */
#pragma once
// Builds gzip-compressed tar archives in memory with libarchive's writer, entry by
// entry, so tests can make packages that no ordinary tool would make.
#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mirvo::test {

class TarBuilder {
 public:
  TarBuilder() : archive_(archive_write_new(), archive_write_free) {
    archive_write_set_format_pax_restricted(archive_.get());
    archive_write_add_filter_gzip(archive_.get());
    // With 1 the last block is not padded out to a full record, so the output ends right after the
    // compressed data.
    archive_write_set_bytes_in_last_block(archive_.get(), 1);
    // `this` goes in as client data so that the static collect can reach the builder's out_.
    if (archive_write_open(archive_.get(), this, nullptr, &TarBuilder::collect, nullptr) != ARCHIVE_OK)
      throw std::runtime_error("archive_write_open failed");
  }

  TarBuilder& dir(std::string_view path, int mode = 0755) { return add(path, AE_IFDIR, mode, {}, {}, {}); }
  TarBuilder& file(std::string_view path, std::string_view content, int mode = 0644) {
    return add(path, AE_IFREG, mode, content, {}, {});
  }
  TarBuilder& symlink(std::string_view path, std::string_view target) {
    return add(path, AE_IFLNK, 0777, {}, target, {});
  }
  TarBuilder& hardlink(std::string_view path, std::string_view target) {
    // A hard link is written as a regular-file header naming `target`; add sets its size to 0 so
    // no data follows it.
    return add(path, AE_IFREG, 0644, {}, {}, target);
  }
  TarBuilder& special(std::string_view path, unsigned type) { return add(path, type, 0644, {}, {}, {}); }

  // Finishes the archive and returns its bytes.
  std::string bytes() {
    archive_write_close(archive_.get());
    return out_;
  }

 private:
  static la_ssize_t collect(archive*, void* self, const void* data, size_t size) {
    static_cast<TarBuilder*>(self)->out_.append(static_cast<const char*>(data), size);
    // Appending always takes the whole chunk, so the full size is reported as written.
    return static_cast<la_ssize_t>(size);
  }

  TarBuilder& add(std::string_view path, unsigned type, int mode, std::string_view content, std::string_view link,
                  std::string_view hard) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    // Copying into a std::string gives libarchive a null-terminated path, which a string_view need
    // not be.
    archive_entry_set_pathname(e.get(), std::string(path).c_str());
    archive_entry_set_filetype(e.get(), type);
    archive_entry_set_perm(e.get(), static_cast<mode_t>(mode));
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(content.size()));
    if (!link.empty()) archive_entry_set_symlink(e.get(), std::string(link).c_str());
    if (!hard.empty()) {
      archive_entry_set_hardlink(e.get(), std::string(hard).c_str());
      archive_entry_set_size(e.get(), 0);
    }
    if (archive_write_header(archive_.get(), e.get()) != ARCHIVE_OK)
      throw std::runtime_error(archive_error_string(archive_.get()));
    if (!content.empty()) archive_write_data(archive_.get(), content.data(), content.size());
    return *this;
  }

  std::unique_ptr<archive, decltype(&archive_write_free)> archive_;
  std::string out_;
};

}  // namespace mirvo::test

// File helpers of the text library: status of a path and whole-file reads.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "support/text.hpp"
#include "support/text_file.hpp"

namespace cartolane {

const FileInfo& file_info(const char* path) {
  thread_local FileInfo info;
  info = FileInfo{};
  struct stat st {};
  if (path == nullptr || ::stat(path, &st) != 0) return info;
  // The size is a 32-bit field: a larger file reads as the largest size
  // rather than wrapping to a small or negative one.
  info.size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(st.st_size);
  info.modified = static_cast<std::uint32_t>(st.st_mtime);
  // Callers take a modification time of 0 for "does not exist"; a path that
  // does exist with a time stamp of exactly 1970-01-01 00:00 must not read so.
  if (info.modified == 0) info.modified = 1;
  info.mode = static_cast<std::uint32_t>(st.st_mode);
  return info;
}

int read_file(const char* path, char* buffer, int size) {
  if (path == nullptr) return 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return 0;
  if (buffer == nullptr || size <= 0) return 0;
  int stored = 0;
  while (stored < size) {
    const std::size_t got =
        std::fread(buffer + stored, 1, static_cast<std::size_t>(size - stored), file.get());
    if (got == 0) break;
    stored += static_cast<int>(got);
  }
  return stored;
}

}  // namespace cartolane

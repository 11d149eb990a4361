// Plain text files as the program has always written them: every LF is
// stored as CR LF (a line that already ends in CR LF becomes CR CR LF).
// One writer for every plain output file, so no format spells "\r\n".
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.hpp"

namespace cartolane {

// Owns a FILE* whose close result is not wanted (a read, or a writer's
// failure path); a writer checks its own close.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class TextFileWriter {
 public:
  TextFileWriter() = default;
  // Creates (or empties) path for writing; false when it cannot be created.
  bool open(const std::string& path);
  bool is_open() const { return m_file != nullptr; }
  // Writes text with each LF stored as CR LF.
  void write(std::string_view text);
  // printf-style; the values are formatted first, then written as text.
  void print(const char* format, ...) CARTOLANE_PRINTF(2, 3);
  // Flushes and closes; false when a write or the close failed. Closing a
  // writer that is not open does nothing and returns true.
  bool close();
  // The errno of the first failure since the last open (of the open
  // itself, a write or the close); 0 when none, or none was told.
  int error() const { return m_error; }

 private:
  void failed_now();

  FilePtr m_file;
  bool m_failed = false;
  int m_error = 0;
};

// Writes each line followed by CR LF, replacing the file; false on failure.
bool write_text_lines(const std::string& path, const std::vector<std::string>& lines);

// The lines of a text file, accepting LF and CR LF line ends; nullopt when
// the file cannot be opened. A last line without a line end still counts.
std::optional<std::vector<std::string>> read_text_lines(const std::string& path);

}  // namespace cartolane

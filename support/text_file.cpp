// Plain text files with the line ends of Windows text mode.
#include "support/text_file.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace cartolane {

void TextFileWriter::failed_now() {
  // Only the first failure's errno is kept, so later failures cannot hide the cause. If that first
  // failure left errno at 0, error() stays 0.
  if (!m_failed && m_error == 0) m_error = errno;
  m_failed = true;
}

bool TextFileWriter::open(const std::string& path) {
  m_failed = false;
  m_error = 0;
  // Clearing errno keeps a stale value out of m_error when fopen fails without setting it.
  // Reopening an open writer closes the old file through FileCloser, ignoring its result.
  errno = 0;
  m_file.reset(std::fopen(path.c_str(), "wb"));
  if (!m_file) m_error = errno;
  return m_file != nullptr;
}

void TextFileWriter::write(std::string_view text) {
  if (!m_file) return;
  // Text mode stores each LF as CR LF and leaves every other byte as it is,
  // so a CR LF already in the text becomes CR CR LF.
  std::size_t from = 0;
  // Each LF-free stretch is written as it stands, followed by CR LF for its LF, so "a\nb" goes out
  // as "a", "\r\n", "b". Empty stretches are skipped.
  while (from < text.size()) {
    const std::size_t lf = text.find('\n', from);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    if (end > from && std::fwrite(text.data() + from, 1, end - from, m_file.get()) != end - from) {
      failed_now();
    }
    if (lf == std::string_view::npos) break;
    if (std::fwrite("\r\n", 1, 2, m_file.get()) != 2) failed_now();
    from = lf + 1;
  }
}

void TextFileWriter::print(const char* format, ...) {
  if (!m_file || format == nullptr) return;
  char small[1024];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf consumes args, so output of 1024 bytes or more is formatted a second time
  // from this copy.
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    failed_now();
  } else if (static_cast<std::size_t>(length) < sizeof small) {
    write(std::string_view(small, static_cast<std::size_t>(length)));
  } else {
    // The buffer has one extra byte for vsnprintf's terminator; the resize removes it before
    // writing.
    std::string big(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    big.resize(static_cast<std::size_t>(length));
    write(big);
  }
  va_end(again);
}

bool TextFileWriter::close() {
  if (!m_file) return true;
  bool ok = !m_failed && std::ferror(m_file.get()) == 0;
  // The buffered rest reaches the disk here: a full disk shows first here.
  errno = 0;
  if (std::fclose(m_file.release()) != 0) {
    ok = false;
    if (m_error == 0) m_error = errno;
  }
  // m_error is kept, so error() still reports the cause after close returns false.
  m_failed = false;
  return ok;
}

bool write_text_lines(const std::string& path, const std::vector<std::string>& lines) {
  TextFileWriter writer;
  if (!writer.open(path)) return false;
  for (const std::string& line : lines) {
    writer.write(line);
    writer.write("\n");
  }
  return writer.close();
}

std::optional<std::vector<std::string>> read_text_lines(const std::string& path) {
  const FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::string text;
  char chunk[8192];
  // A read error stops the loop like an end of file, and the lines read so far are still returned.
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
    text.append(chunk, got);
  }
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t lf = text.find('\n', from);
    const bool last = lf == std::string::npos;
    std::size_t end = last ? text.size() : lf;
    std::size_t stop = end;
    // Only a CR directly before an LF is removed; a last line without an LF keeps a trailing CR.
    // "a\n" gives {"a"}, with no empty line after it.
    if (!last && stop > from && text[stop - 1] == '\r') --stop;
    lines.emplace_back(text, from, stop - from);
    if (last) break;
    from = lf + 1;
  }
  return lines;
}

}  // namespace cartolane

// Small helpers shared by the tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace cartolane::testkit {

// A fresh folder under the system's temporary folder, removed when the
// object goes. path() ends without "/"; dir() ends with "/".
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }
  std::string dir() const { return m_path.string() + "/"; }

 private:
  std::filesystem::path m_path;
};

// The whole content of a file ("" when missing).
std::string slurp(const std::filesystem::path& path);
// Writes text as it is (binary).
void spit(const std::filesystem::path& path, const std::string& text);

// Waits until no counted worker and no controller is left (true), or until
// the bound has passed (false). Crawls end on their own; the bound only
// keeps a broken one from hanging the test run.
bool wait_until_idle(std::chrono::seconds bound = std::chrono::seconds(180));
// Asks done every few milliseconds until it says true (true), or until the
// bound has passed (false): a wait in a test never hangs the test run.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(180));

// Back to a known crawl state before a test: alive, the given running flag,
// no workers, nothing found.
void reset_crawl_state(int running = 0);

// The decompressed content of a gzip file ("<cannot open>" when missing).
std::string gunzip(const std::filesystem::path& path);

// How many times needle stands in text, without overlaps.
std::size_t count_of(const std::string& text, const std::string& needle);

// The exit status of "xmllint --noout file" (-1 when it could not run).
int xmllint(const std::filesystem::path& file);

// The fixtures folder of the source tree.
std::filesystem::path fixtures();

}  // namespace cartolane::testkit

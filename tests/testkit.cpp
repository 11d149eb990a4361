/*
 * Implements the shared test helpers: a self-removing temporary folder, whole-file read and write,
 * time-bounded polling waits, a reset of the crawl state, gzip reading, substring counting and
 * running xmllint. wait_until_idle and reset_crawl_state both act on the object returned by
 * crawl_state(), so they see the same counters a crawl updates.
 */
#include "tests/testkit.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <stdexcept>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include "core/crawl_state.hpp"

namespace cartolane::testkit {

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder with owner-only
  // permissions; templ.data() gives a writable buffer.
  std::string templ = (std::filesystem::temp_directory_path() / "cartolane-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = templ;
}

// Errors go into ec, so the destructor never throws. Owner permissions are first added to the top
// folder so that a test which locked that folder does not stop remove_all.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(m_path, ec);
}

// If the file cannot be opened, the stream copy reads nothing and the result is an empty string.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void spit(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Polls every 10 ms, and both counters must read zero in the same pass. The deadline is checked
// before each pass, so a zero bound returns false without looking.
bool wait_until_idle(std::chrono::seconds bound) {
  const CrawlState& state = crawl_state();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (state.active_workers.load() == 0 && state.controller_active.load() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Unlike wait_until_idle, done is asked before the deadline is checked, so a condition that is
// already true returns true even with a zero bound.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Only these fields are set; controller_active is left as it is.
void reset_crawl_state(int running) {
  CrawlState& state = crawl_state();
  state.alive.store(1);
  state.running.store(running);
  state.rearm_wakeup();
  state.active_workers.store(0);
  state.found_count.store(0);
}

std::string gunzip(const std::filesystem::path& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return "<cannot open>";
  std::string out;
  char buf[4096];
  // Reads in 4096-byte blocks until gzread returns 0 at the end or a negative value on error, so a
  // damaged file yields whatever was read before the error.
  for (int got; (got = gzread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(got));
  gzclose(f);
  return out;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  // Each search restarts after the end of the previous match, so matches never overlap: "aaa"
  // holds "aa" once.
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// CARTOLANE_FIXTURES is a compile-time definition that the build must supply.
std::filesystem::path fixtures() { return CARTOLANE_FIXTURES; }

// From an argument vector: nothing here passes through a shell.
int xmllint(const std::filesystem::path& file) {
  // The strings are copied into locals because argv needs non-const char pointers. posix_spawnp
  // looks up xmllint on PATH. A failure to spawn or to wait, or an exit by signal, gives -1;
  // otherwise the result is xmllint's exit code.
  std::string prog = "xmllint", flag = "--noout", path = file.string();
  char* argv[] = {prog.data(), flag.data(), path.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace cartolane::testkit

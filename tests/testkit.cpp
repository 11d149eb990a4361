#include "tests/testkit.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <stdexcept>
#include <unistd.h>

#include "crawl/crawl_state.hpp"

namespace cartolane::testkit {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "cartolane-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(m_path, ec);
}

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

bool wait_until_idle(std::chrono::seconds bound) {
  const CrawlState& state = crawl_state();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (state.active_workers.load() == 0 && state.controller_active.load() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::filesystem::path fixtures() { return CARTOLANE_FIXTURES; }

}  // namespace cartolane::testkit

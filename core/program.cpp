// The program folder and the sitemap-done notice.
#include "core/program.hpp"

#include <unistd.h>

#include <memory>
#include <mutex>

#include "support/no_destroy.hpp"
#include "support/thread_safety.hpp"

namespace cartolane {

namespace {

struct ProgramSeams {
  Mutex lock;
  std::string dir GUARDED_BY(lock) = "./";
  std::string config GUARDED_BY(lock) = "./";
  std::shared_ptr<const std::function<void()>> notifier GUARDED_BY(lock);
};

// Never destroyed: a generation run on a detached thread may still post
// its notice while the process exits.
ProgramSeams& seams() {
  static NoDestroy<ProgramSeams> s;
  return s.value;
}

std::string with_slash(std::string dir) {
  if (dir.empty()) return "./";
  if (dir.back() != '/') dir.push_back('/');
  return dir;
}

}  // namespace

void set_program_dir(std::string dir) {
  std::string value = with_slash(std::move(dir));
  ProgramSeams& s = seams();
  MutexLock guard(s.lock);
  s.config = value;
  s.dir = std::move(value);
}

std::string program_dir() {
  ProgramSeams& s = seams();
  MutexLock guard(s.lock);
  return s.dir;
}

void set_config_dir(std::string dir) {
  std::string value = with_slash(std::move(dir));
  ProgramSeams& s = seams();
  MutexLock guard(s.lock);
  s.config = std::move(value);
}

std::string config_dir() {
  ProgramSeams& s = seams();
  MutexLock guard(s.lock);
  return s.config;
}

std::string executable_dir() {
  std::string path(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return "./";
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      break;
    }
    path.resize(path.size() * 2);  // the link may have been cut: ask again with more room
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

void install_done_notifier(std::function<void()> notifier) {
  std::shared_ptr<const std::function<void()>> next;
  if (notifier) next = std::make_shared<const std::function<void()>>(std::move(notifier));
  ProgramSeams& s = seams();
  std::shared_ptr<const std::function<void()>> old;
  {
    MutexLock guard(s.lock);
    old = std::move(s.notifier);
    s.notifier = std::move(next);
  }
}

void post_sitemap_done() {
  std::shared_ptr<const std::function<void()>> notifier;
  {
    ProgramSeams& s = seams();
    MutexLock guard(s.lock);
    notifier = s.notifier;
  }
  // Called outside the lock: the notifier may install another one.
  if (notifier) (*notifier)();
}

}  // namespace cartolane

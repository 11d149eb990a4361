// Opening addresses and folders with the desktop's opener.
#include "support/thread_safety.hpp"
#include "ui/desktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "page/link_record.hpp"
#include "support/no_destroy.hpp"
#include "support/text.hpp"

extern char** environ;

namespace cartolane {

namespace {

// A pane line is taken as at most 510 bytes before it is searched.
constexpr std::size_t kLineCopyLimit = 510;

struct OpenerSlot {
  Mutex lock;
  std::shared_ptr<const std::function<bool(const std::string&)>> opener GUARDED_BY(lock);
};

OpenerSlot& opener_slot() {
  static NoDestroy<OpenerSlot> slot;
  return slot.value;
}

// Owns the spawn attribute objects for the length of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool ok = false;
  SpawnSetup() {
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attr) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    ok = true;
  }
  ~SpawnSetup() {
    if (!ok) return;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

bool spawn_xdg_open(const std::string& target) {
  // xdg-open takes a leading "-" as an option; an address or a path never
  // starts with one. A NUL would silently shorten the argument.
  if (target.empty() || target.front() == '-' || target.find('\0') != std::string::npos) return false;

  SpawnSetup setup;
  if (!setup.ok) return false;
  // The opener starts with no input, a clean signal mask and SIGPIPE at its
  // default, whatever the window's threads have set.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program = "xdg-open";
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv, environ) != 0) return false;

  // Nobody waits for the opener; a small thread collects its exit status so
  // it does not stay behind as a zombie. No SIGCHLD handler is involved.
  try {
    std::thread(reap, pid).detach();
  } catch (const std::system_error&) {
    // No thread: the child is collected when the process ends.
  }
  return true;
}

}  // namespace

bool open_in_desktop(const std::string& target) {
  std::shared_ptr<const std::function<bool(const std::string&)>> opener;
  {
    OpenerSlot& slot = opener_slot();
    MutexLock guard(slot.lock);
    opener = slot.opener;
  }
  if (opener) return (*opener)(target);
  return spawn_xdg_open(target);
}

void set_desktop_opener(std::function<bool(const std::string&)> opener) {
  std::shared_ptr<const std::function<bool(const std::string&)>> next;
  if (opener) next = std::make_shared<const std::function<bool(const std::string&)>>(std::move(opener));
  OpenerSlot& slot = opener_slot();
  MutexLock guard(slot.lock);
  slot.opener = std::move(next);
}

std::string address_in_line(const std::string& line, bool cut_at_separator) {
  const std::string_view text = cut(line, kLineCopyLimit);
  // The earlier of "http://" and "https://": today's addresses are mostly
  // the second, and the instructions name them.
  const std::size_t plain = find_nocase(text, kHttpScheme);
  const std::size_t secure = find_nocase(text, kHttpsScheme);
  const std::size_t start = plain < secure ? plain : secure;
  if (start == std::string_view::npos) return {};
  std::string_view address = text.substr(start);
  if (cut_at_separator) {
    const std::size_t sep = address.find(kRecordSeparator);
    if (sep != std::string_view::npos) address = address.substr(0, sep);
  }
  return std::string(address);
}

}  // namespace cartolane

// The program folder and the sitemap-done notice.
#pragma once

#include <functional>
#include <string>

namespace cartolane {

// The program folder with a trailing "/". Set once at start-up, before any
// other thread exists (tests may set it again between runs).
void set_program_dir(std::string dir);
std::string program_dir();

// The folder of the settings and the start addresses (config.ini,
// seeds.txt), with a trailing "/". set_program_dir moves it along with the
// program folder; set_config_dir afterwards keeps the two apart, as an
// installed program does.
void set_config_dir(std::string dir);
std::string config_dir();

// The folder of the running executable, from /proc/self/exe, with a
// trailing "/"; "./" when it cannot be read.
std::string executable_dir();

// The notice's numbers as the window message carried them.
inline constexpr unsigned kWmSitemapDone = 0x8000 + 200;  // WM_APP + 200 = 32968
inline constexpr int kSitemapDoneWParam = 116;

// post_sitemap_done calls the installed notifier and returns; the notifier
// must not wait for the window thread (it posts).
void install_done_notifier(std::function<void()> notifier);
void post_sitemap_done();

}  // namespace cartolane

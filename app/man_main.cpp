// Writes the man page of cartolane-cli, made from the settings table, to
// the file named by its first argument; the second is the version (the
// build runs it).
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "ui/settings_table.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: cartolane_man_gen OUTPUT VERSION\n", stderr);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::error_code ec;
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
  const std::string text = cartolane::man_page(argv[2]);
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}

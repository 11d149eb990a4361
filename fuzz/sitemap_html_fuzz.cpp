// Fills a fuzzed HTML sitemap template with fuzzed records (address and
// title) and checks what the page file holds: whole (the close says so),
// every LF stored as CR LF, and no larger than a bound linear in the
// template times the records, so no filled text is ever filled again.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "output/sitemap_html.hpp"
#include "support/home.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// One folder for the whole run, made on the first input and removed at
// exit; in memory when the machine has /dev/shm (a disk file emptied and
// written again for each input costs a flush on close).
char g_folder[64] = {};

void remove_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}

std::string folder() {
  if (g_folder[0] == '\0') {
    std::snprintf(g_folder, sizeof g_folder, "%s/sitemap_html_fuzz.XXXXXX",
                  access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (mkdtemp(g_folder) == nullptr) std::abort();
    std::atexit(remove_folder);
  }
  return std::string(g_folder) + "/";
}

// Markers the fuzzer finds quicker when they come whole.
constexpr std::string_view kPieces[] = {"<!--{loop urls}-->", "<!--{loop pages}-->", "<!--{/loop}-->",
                                        "{{URL}}", "{{TITLE}}", "{{PAGE_URL}}", "{{PAGE_NUMBER}}",
                                        "{{SITE_HOST}}", "{{SITE_CHARSET}}", "\r\n"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool with_home = in.ConsumeBool();
  const int total_pages = in.ConsumeIntegralInRange<int>(0, 40);
  const int current_page = in.ConsumeIntegralInRange<int>(0, 41);

  std::string template_text;
  for (int piece = in.ConsumeIntegralInRange<int>(0, 24); piece > 0 && in.remaining_bytes() > 0; --piece) {
    template_text += in.ConsumeBool() ? std::string(kPieces[in.ConsumeIntegralInRange<std::size_t>(
                                            0, std::size(kPieces) - 1)])
                                      : in.ConsumeRandomLengthString(64);
  }
  if (with_home) template_text += cartolane::HOME_DOMAIN;

  std::vector<std::pair<std::string, std::string>> records;
  while (in.remaining_bytes() > 0 && records.size() < 64) {
    std::string address = in.ConsumeRandomLengthString(64);
    std::string title = in.ConsumeRandomLengthString(64);
    records.emplace_back(std::move(address), std::move(title));
  }

  {
    std::ofstream out(folder() + std::string(cartolane::kTemplateFileName), std::ios::binary | std::ios::trunc);
    out << template_text;
  }
  const std::string page = folder() + "sitemap1.html";
  cartolane::sitemap_html html;
  check(html.open_page(page, "UTF-8", "h.example", folder(), total_pages, current_page) == 0);
  std::size_t fill = 64;  // the longest text a placeholder can stand for
  for (const auto& [address, title] : records) {
    check(html.add_url(address, title) == 0);
    fill = std::max({fill, cartolane::escape_html_address(address).size(),
                     cartolane::escape_html_title(title).size(), address.size() * 6 + title.size() * 6 + 64});
  }
  check(html.close_page());

  std::ifstream read(page, std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(read), std::istreambuf_iterator<char>()};
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\n') check(i > 0 && written[i - 1] == '\r');
  }
  // The template once, each record one body with each placeholder of it
  // filled once, the pager at most 21 bodies; doubled for CR LF.
  const std::size_t t = template_text.size() + 1;
  const std::size_t body = std::min(t, cartolane::kBodyMax) + 1;
  const std::size_t bound = 2 * (t + (records.size() + 21) * (body * (1 + fill) + 1));
  check(written.size() <= bound);
  return 0;
}

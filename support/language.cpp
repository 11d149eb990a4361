// Language choice and the catalogue of the engine's messages.
#include "support/language.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace cartolane {

namespace {

// The program's own texts until a front end chooses.
std::atomic<int> g_language{static_cast<int>(Language::Chinese)};

// Chinese format -> English format. Every entry keeps the specifiers of its
// Chinese form (checked by a test), so formatting stays well defined.
constexpr std::array kCatalogue = {
    CatalogueEntry{"正在获取 %s ...\n", "Fetching %s ...\n"},
    CatalogueEntry{"获取URL失败: %s\n", "Could not fetch %s\n"},
    CatalogueEntry{"成功: %d字节\n", "Done: %d bytes\n"},
    CatalogueEntry{"获取URL失败: %s (%s)\n", "Could not fetch %s (%s)\n"},
    CatalogueEntry{"正在检查 %s ...\n", "Checking %s ...\n"},
    CatalogueEntry{"未列出: %s (%s)\n", "Not listed: %s (%s)\n"},
    CatalogueEntry{"规范地址无法列出，按原地址列出: %s\n", "Its canonical address cannot be listed; listed as itself: %s\n"},
    CatalogueEntry{"规范地址链过长，未再跟踪，按第一个页面列出: %s\n",
                   "A chain of canonical addresses goes too far and is not followed further; its first page is listed: %s\n"},
    CatalogueEntry{"已发出 %ld 个请求，达到页面上限的 %ld 倍，不再发出新请求。",
                   "%ld requests made, %ld times the page limit: no further requests are made."},
    CatalogueEntry{"页面超过 %zu 字节，只读取了前 %zu 字节: %s\n",
                   "Page longer than %zu bytes; only its first %zu bytes were read: %s\n"},
    CatalogueEntry{"%s 中有 %ld 个链接地址过长，无法完整读取，已跳过。\n",
                   "%s has %ld link addresses too long to be read whole; they were passed over.\n"},
    CatalogueEntry{"无法读取 %s 的 robots.txt (%s)：不抓取该网站的任何页面。",
                   "The robots.txt of %s cannot be read (%s): nothing of that site is crawled."},
    CatalogueEntry{"%s 的 robots.txt 重定向超过 %d 次（%s）：视为没有规则。",
                   "The robots.txt of %s redirects more than %d times (%s): read as no rules."},
    CatalogueEntry{"%s 的 robots.txt 超过 %zu 字节，其余部分未读取。",
                   "The robots.txt of %s is longer than %zu bytes; the rest is not read."},
    CatalogueEntry{"%s 的 robots.txt 列出网站地图: %s", "The robots.txt of %s names a sitemap: %s"},
    CatalogueEntry{"%s 的 robots.txt 要求两次抓取间隔 %g 秒，已遵守。",
                   "The robots.txt of %s asks for %g s between two fetches; kept."},
    CatalogueEntry{"%s 的 robots.txt 应答 %d：不抓取该网站的任何页面。",
                   "The robots.txt of %s answered %d: nothing of that site is crawled."},
    CatalogueEntry{"不跟踪链接: %s (nofollow)\n", "Links not followed: %s (nofollow)\n"},
    CatalogueEntry{"网址超过%zu个字符，未列入网站地图：%.*s%s", "Address longer than %zu characters, not listed: %.*s%s"},
    CatalogueEntry{"证书未通过验证 %s：%s\n", "Certificate refused for %s: %s\n"},
    CatalogueEntry{"程序关闭，网站地图未写完；上一次的网站地图保持不变。",
                   "The program closed before the sitemap was written; the previous sitemap is kept."},
    CatalogueEntry{"网站地图不完整：%s 中有文件未能写入，保留上一次的文件。",
                   "The sitemap is incomplete: a file in %s could not be written; the previous files are kept."},
    CatalogueEntry{"网站地图不完整：无法用新文件替换 %s，保留上一次的文件。",
                   "The sitemap is incomplete: %s could not be replaced by the new files; the previous files are kept."},
    CatalogueEntry{"网站地图索引已满（%zu个文件），其余网址未列入。",
                   "The sitemap index is full (%zu files); the remaining addresses are not listed."},
    CatalogueEntry{"重定向: %s -> %s\n", "Redirect: %s -> %s\n"},
    CatalogueEntry{"已列出 %ld 个页面，达到页面上限，不再发现新页面。",
                   "%ld pages listed: the page limit is reached, no further pages are looked for."},
    CatalogueEntry{"无效的地址模式，抓取没有开始: %s", "An address pattern cannot be used; the crawl did not start: %s"},
    CatalogueEntry{"无法创建抓取线程。", "No crawl thread could be made."},
    CatalogueEntry{"网站: %s", "Site: %s"},
    CatalogueEntry{"开始获取URL...", "Crawling..."},
    CatalogueEntry{"获取URL完成。", "Crawl finished."},
    CatalogueEntry{"继续上次未完成的抓取（第 %d 层）。", "Resuming the unfinished crawl (at level %d)."},
    CatalogueEntry{"没有可继续的抓取，重新开始。",
                   "There is no unfinished crawl of these start addresses to resume; a new crawl starts."},
    CatalogueEntry{"与上次完整抓取相比：新增 %ld，更改 %ld，删除 %ld，失效 %ld。",
                   "Since the last complete crawl: %ld added, %ld changed, %ld removed, %ld failing."},
    CatalogueEntry{"抓取已停止，网站地图未写入，原有的保持不变。使用 --resume 可继续这次抓取。",
                   "The crawl was stopped: no sitemap was written and the previous one is kept. Run again with "
                   "--resume to continue this crawl."},
    CatalogueEntry{"正在生成网站地图SiteMap...", "Writing the sitemap..."},
    CatalogueEntry{"完成。", "Done."},
    CatalogueEntry{"分配内存失败：%llu\n", "Out of memory: %llu\n"},
    CatalogueEntry{"生成 sitemap%d...", "Writing sitemap%d..."},
    CatalogueEntry{"无法创建文件：%s", "Cannot create the file: %s"},
    CatalogueEntry{"无法创建文件：%s（%s）", "Cannot create the file: %s (%s)"},
    CatalogueEntry{"没有可列入网站地图的网址，未写入任何文件；上一次的网站地图保持不变。",
                   "No address to list: nothing is written; the previous sitemap is kept."},
    CatalogueEntry{"网站地图不完整：%s 中有文件未能替换，其余文件已更新。",
                   "The sitemap is incomplete: a file in %s could not be replaced; the other files are new."},
    CatalogueEntry{"网站地图未写入；上一次的网站地图保持不变。", "The sitemap is not written; the previous sitemap is kept."},
    CatalogueEntry{"暂存文件夹 %s 是符号链接或不是文件夹，未作改动；网站地图未写入，上一次的网站地图保持不变。",
                   "The staging folder %s is a symbolic link or not a folder; it is left alone, nothing is written "
                   "and the previous sitemap is kept."},
    CatalogueEntry{"已经获取的页面数：%d", "Pages found: %d"},
    CatalogueEntry{"线程数：%d", "Threads: %d"},
    // The start button and the refusals of the start and make presses.
    CatalogueEntry{"开始抓取", "Start"},
    CatalogueEntry{"停止抓取", "Stop"},
    CatalogueEntry{"请输入一个或多个网站页面URL", "Please enter one or more addresses of your site"},
    CatalogueEntry{"请输入您自己的网站URL", "Please enter the address of your own site"},
    CatalogueEntry{"没有网站URL可以生成，请先抓取", "Nothing to write yet: crawl the site first"},
};

// True for any text whose first two characters are 'z' or 'Z' followed by 'h' or 'H', whatever
// comes after, so "zh", "ZH_tw" and "zhx" all match; text shorter than two characters never does.
bool starts_with_zh(std::string_view value) {
  return value.size() >= 2 && (value[0] == 'z' || value[0] == 'Z') && (value[1] == 'h' || value[1] == 'H');
}

// An unset variable comes back as an empty view, so callers cannot tell it from one set to an
// empty value, and both count as absent.
std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

// Chinese matches on the two-letter prefix alone, but English also needs the name to end after
// "en" or continue with '_', '-' or '.': "EN" and "en_US.UTF-8" give English, while "eng" gives
// nullopt.
std::optional<Language> language_from_name(std::string_view name) {
  if (starts_with_zh(name)) return Language::Chinese;
  if (name.size() >= 2 && (name[0] == 'e' || name[0] == 'E') && (name[1] == 'n' || name[1] == 'N') &&
      (name.size() == 2 || name[2] == '_' || name[2] == '-' || name[2] == '.')) {
    return Language::English;
  }
  return std::nullopt;
}

// Any value other than Chinese gives "en". Both codes are names that language_from_name accepts,
// so a saved code reads back as the same language.
std::string_view language_code(Language language) {
  return language == Language::Chinese ? "zh" : "en";
}

Language language_from_locale(std::string_view language_var, std::string_view lc_all,
                              std::string_view lc_messages, std::string_view lang) {
  // LANGUAGE is honoured only when the locale is not "C", as gettext does;
  // it is a colon-separated list whose first entry counts here.
  std::string_view locale = !lc_all.empty() ? lc_all : !lc_messages.empty() ? lc_messages : lang;
  // The locale is the first non-empty of LC_ALL, LC_MESSAGES and LANG. With LC_ALL empty,
  // LC_MESSAGES "C" and LANG "zh_CN.UTF-8", the locale is "C": a set LANGUAGE is then ignored and
  // the result is English, even though LANG is Chinese.
  const bool c_locale = locale.empty() || locale == "C" || locale == "POSIX";
  if (!language_var.empty() && !c_locale) {
    // Only the part before the first ':' counts. When there is no colon, find gives npos and
    // substr takes the whole value, so "zh_CN:en" and "zh" give Chinese while "en:zh" gives
    // English.
    return starts_with_zh(language_var.substr(0, language_var.find(':'))) ? Language::Chinese
                                                                          : Language::English;
  }
  return starts_with_zh(locale) ? Language::Chinese : Language::English;
}

// Reads the four variables on every call. With none of them set, each value is empty, the locale
// counts as "C" and the result is English.
Language language_from_environment() {
  return language_from_locale(env("LANGUAGE"), env("LC_ALL"), env("LC_MESSAGES"), env("LANG"));
}

// The atomic lets one thread set the language while others read it; the store and the load use the
// default sequentially consistent order.
void set_current_language(Language language) { g_language.store(static_cast<int>(language)); }

Language current_language() { return static_cast<Language>(g_language.load()); }

// The choice is made at each call, so a text picked before set_current_language keeps the earlier
// language.
const char* pick(const char* chinese, const char* english) {
  return current_language() == Language::Chinese ? chinese : english;
}

// A linear search for an exact, whole-text match: a format that differs by one character, even a
// missing trailing newline, finds no entry.
const char* english_format(std::string_view chinese_format) {
  for (const CatalogueEntry& entry : kCatalogue) {
    if (chinese_format == entry.chinese) return entry.english;
  }
  return nullptr;
}

// A null format comes back null. In English, a format missing from the catalogue falls back to the
// Chinese text rather than null, so the caller's printf still gets a format whose specifiers fit
// its arguments.
const char* localized_format(const char* chinese_format) {
  if (chinese_format == nullptr || current_language() == Language::Chinese) return chinese_format;
  const char* english = english_format(chinese_format);
  return english != nullptr ? english : chinese_format;
}

// The span views the constexpr array itself, so it stays valid for the whole run.
std::span<const CatalogueEntry> message_catalogue() { return kCatalogue; }

std::string conversion_specifiers(std::string_view format) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    // Stepping i onto the second '%' keeps that character from starting a specifier of its own.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    // flags, width, precision, length, then the conversion letter
    while (j < format.size() && std::strchr("-+ #0123456789.*hlLqjzt", format[j]) != nullptr) ++j;
    // A '%' at the very end, possibly followed only by flags, has no conversion letter. In that
    // case j is already format.size(), and the fragment such as "%-" is appended as it stands.
    if (j < format.size()) ++j;
    out.append(format.substr(i, j - i));
    out.push_back(' ');
    // The loop's own ++i lands on j, the first character after the specifier. Without the -1, that
    // character would be skipped, and "%d%s" would yield only "%d ".
    i = j - 1;
  }
  return out;
}

}  // namespace cartolane

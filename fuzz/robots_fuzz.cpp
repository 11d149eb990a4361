// Parses a fuzzed robots.txt and judges a fuzzed path against it. Checks
// each verdict against a plain matcher (a table over pattern and path
// positions) and that judging costs time linear in the path times the
// rules: a matcher that backtracks over its wildcards shows up here long
// before libFuzzer's own time-out.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "page/robots.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr const char* kTokens[] = {"Cartolane", "FooBot", "*", ""};

// Whether pattern ("*" any run, a final "$" the end) matches the start of
// path: cell [i][j] says pattern[0, i) can end at path position j.
bool plain_matches(std::string_view pattern, std::string_view path) {
  const bool anchored = !pattern.empty() && pattern.back() == '$';
  if (anchored) pattern.remove_suffix(1);
  std::vector<char> row(path.size() + 1, 0), next(path.size() + 1, 0);
  row[0] = 1;
  for (char p : pattern) {
    std::fill(next.begin(), next.end(), 0);
    if (p == '*') {
      char reach = 0;
      for (std::size_t j = 0; j <= path.size(); ++j) {
        reach = reach || row[j];
        next[j] = reach;
      }
    } else {
      for (std::size_t j = 0; j < path.size(); ++j) next[j + 1] = row[j] && path[j] == p;
    }
    row.swap(next);
  }
  if (anchored) return row[path.size()] != 0;
  for (char c : row) {
    if (c) return true;
  }
  return false;
}

// The verdict as RFC 9309 2.2.2 words it, over plain_matches.
bool plain_allowed(const cartolane::RobotsRules& rules, std::string_view path) {
  if (rules.rules().empty()) return true;
  const std::string normal = cartolane::robots_normalise(path.empty() ? std::string_view("/") : path);
  if (normal == "/robots.txt") return true;
  std::size_t best = 0;
  bool matched = false, allow = true;
  for (const cartolane::RobotsRule& rule : rules.rules()) {
    if (!plain_matches(rule.pattern, normal)) continue;
    const std::size_t length = rule.pattern.size();
    if (!matched || length > best) {
      allow = rule.allow;
    } else if (length == best) {
      allow = allow || rule.allow;
    }
    best = std::max(best, length);
    matched = true;
  }
  return allow;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const char* token = kTokens[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTokens) - 1)];
  const std::string text = in.ConsumeRandomLengthString(size);
  const std::string path = in.ConsumeRemainingBytesAsString();

  const cartolane::RobotsRules rules = cartolane::RobotsRules::parse(text, token);
  check(!rules.cut());
  std::size_t work = 1;
  for (const cartolane::RobotsRule& rule : rules.rules()) {
    check(!rule.pattern.empty());
    work += rule.pattern.size() + 1;
  }
  for (const cartolane::RobotsCleanParam& clean : rules.clean_params()) check(!clean.params.empty());
  if (rules.crawl_delay()) check(*rules.crawl_delay() >= 0 && *rules.crawl_delay() <= cartolane::kCrawlDelayMaxSeconds);

  const auto start = std::chrono::steady_clock::now();
  const bool allowed = rules.allowed(path);
  const auto spent = std::chrono::steady_clock::now() - start;
  // A generous price per unit of path times rules (sanitizers on), plus a
  // fixed allowance for a loaded machine: linear work stays far below it.
  work *= path.size() * 3 + 1;  // a normalised path is at most three times as long
  check(spent < std::chrono::nanoseconds(200) * work + std::chrono::milliseconds(200));

  if (work <= 4'000'000) check(allowed == plain_allowed(rules, path));
  return 0;
}

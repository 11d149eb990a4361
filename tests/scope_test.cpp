// The site as an origin, and the include and exclude patterns.
#include "crawl/scope.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace cartolane {
namespace {

Scope scope_of(const std::string& start, bool subdomains = false) {
  Scope scope;
  scope.set_allow_subdomains(subdomains);
  scope.set_origin(origin_of(*split_url(start)));
  return scope;
}

Admission admit(const Scope& scope, const std::string& url) {
  const std::optional<UrlParts> parts = split_url(url);
  return parts ? scope.admit(url, *parts) : Admission::OutOfSite;
}

TEST(Scope, HostAndPortDecideTheSite) {
  // The site is an origin.
  struct Case {
    const char* start;
    const char* url;
    bool subdomains;
    bool inside;
  };
  const Case cases[] = {
      {"http://www.example.com/", "http://www.example.com/a", false, true},
      {"http://www.example.com/", "https://www.example.com/a", false, true},       // 80 and 443: one site
      {"http://www.example.com/", "http://www.example.com:80/a", false, true},
      {"http://www.example.com/", "https://www.example.com:443/a", false, true},
      {"http://www.example.com/", "http://www.example.com:8080/a", false, false},  // another port
      {"http://www.example.com/", "https://www.example.com:80/a", false, false},   // TLS on the http port
      {"http://127.0.0.1:8000/", "http://127.0.0.1:8000/x", false, true},
      {"http://127.0.0.1:8000/", "http://127.0.0.1:8001/x", false, false},
      {"http://127.0.0.1:8000/", "http://127.0.0.1/x", false, false},
      {"http://WWW.Example.com/", "http://www.EXAMPLE.com/", false, true},
      {"http://www.example.com/", "http://blog.example.com/", true, true},
      {"http://www.example.com/", "http://blog.example.com:8080/", true, false},
      {"http://www.example.com/", "http://notexample.com/", true, false},
      {"http://www.example.com/", "ftp://www.example.com/", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(admit(scope_of(c.start, c.subdomains), c.url) == Admission::Admit, c.inside)
        << c.start << " " << c.url;
  }
}

TEST(Scope, NoOriginMeansNothingIsInTheSite) {
  const Scope scope;
  EXPECT_EQ(admit(scope, "http://www.example.com/"), Admission::OutOfSite);
}

TEST(SplitUrl, SchemeHostAndPortAsTheScopeReadsThem) {
  const auto p = split_url("HTTPS://Example.COM:8443/a?b");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scheme, "https");
  EXPECT_EQ(p->host, "example.com");
  EXPECT_EQ(p->port, 8443);
  EXPECT_EQ(split_url("http://example.com")->port, 80);
  EXPECT_EQ(split_url("https://example.com/")->port, 443);
  EXPECT_FALSE(split_url("mailto:a@example.com"));
  EXPECT_FALSE(split_url("http:///path"));
  EXPECT_FALSE(split_url("see http://example.com/"));
}

TEST(GlobMatches, StarStandsForAnyRunAndEverythingElseForItself) {
  struct Case {
    const char* glob;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"http://a/b", "http://a/b", true},
      {"http://a/b", "http://a/bc", false},  // the whole address
      {"http://a/*", "http://a/", true},
      {"http://a/*", "http://a/x/y?z", true},
      {"*", "", true},
      {"*.pdf", "http://a/x.pdf", true},
      {"*.pdf", "http://a/x.pdf?dl=1", false},
      {"*/private/*", "http://a/private/x", true},
      {"*/private/*", "http://a/privately", false},
      {"http://*/a*b*c", "http://h/aXbYc", true},
      {"http://*/a*b*c", "http://h/acb", false},
      {"a*a", "a", false},  // the prefix and the suffix may not overlap
      {"a*a", "aa", true},
      {"*ab*ab*", "xabyab", true},
      {"*ab*ab*", "xaby", false},
      {"?", "x", false},  // only * is special
      {"http://a/[x]", "http://a/[x]", true},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_matches(c.glob, c.text), c.match) << c.glob << " " << c.text;
}

TEST(GlobMatches, LongAdversarialInputStaysFast) {
  // Many stars over a long address that almost matches: no backtracking
  // blow-up (the test would hang, not fail, without the linear scan).
  const std::string text = "http://a/" + std::string(100000, 'a');
  EXPECT_FALSE(glob_matches("*a*a*a*a*a*a*a*a*a*a*b*", text));
  EXPECT_TRUE(glob_matches("*a*a*a*a*a*a*a*a*a*a*", text));
}

TEST(Scope, PatternsExcludeAndInclude) {
  Scope scope = scope_of("http://h/");
  std::string why;
  ASSERT_TRUE(scope.set_patterns({"http://h/docs/*", "re:http://h/(blog|news)/\\d+\\.html"},
                                 {"*/draft/*", "re:.*\\?print=1$"}, &why))
      << why;
  EXPECT_EQ(admit(scope, "http://h/docs/a.html"), Admission::Admit);
  EXPECT_EQ(admit(scope, "http://h/blog/12.html"), Admission::Admit);
  EXPECT_EQ(admit(scope, "http://h/blog/x.html"), Admission::Skipped);       // outside every include
  EXPECT_EQ(admit(scope, "http://h/docs/draft/a.html"), Admission::Skipped);  // excluded
  EXPECT_EQ(admit(scope, "http://h/docs/a.html?print=1"), Admission::Skipped);
  EXPECT_EQ(admit(scope, "http://other/docs/a.html"), Admission::OutOfSite);  // the site first
  // A regular expression matches the whole address, not a part of it.
  ASSERT_TRUE(scope.set_patterns({}, {"re:draft"}, &why));
  EXPECT_EQ(admit(scope, "http://h/draft"), Admission::Admit);
  // No include: everything of the site.
  ASSERT_TRUE(scope.set_patterns({}, {}, &why));
  EXPECT_EQ(admit(scope, "http://h/anything"), Admission::Admit);
}

// Each pattern form against the addresses a user would expect it to catch.
TEST(Scope, PatternFormsMatchWhatTheyLookLike) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  };
  const Case cases[] = {
      // "/path": the path and query, with an implicit star at the end
      {"/library/", "http://h/library/", true},
      {"/library/", "http://h/library/a/b.html", true},
      {"/library/", "http://h/library/?q=1", true},
      {"/library/", "http://h/librarything", false},
      {"/library/", "http://h/other/library/", false},  // anchored at the path's start
      {"/library", "http://h/library.html", true},
      {"/library/*", "http://h/library/x.html", true},
      {"/*.pdf", "http://h/a/b.pdf", true},
      {"/*.pdf", "http://h/a/b.html", false},
      {"/search?", "http://h/search?q=x", true},
      {"/", "http://h", true},  // an address without a path has "/"
      {"/?x", "http://h?x", true},
      {"/library/", "http://h:8080/library/a", true},
      // "http://..." and "https://...": the whole address, no implicit star
      {"http://h/library/*", "http://h/library/a", true},
      {"http://h/library/", "http://h/library/a", false},
      {"https://h/*", "http://h/a", false},
      {"*/library/*", "http://h/library/a", true},
      // "re:": a regular expression over the whole address
      {"re:.*/library/\\d+$", "http://h/library/12", true},
      {"re:.*/library/\\d+$", "http://h/library/x", false},
      {"re:/library/", "http://h/library/", false},  // must match the whole address
  };
  for (const Case& c : cases) {
    std::string why;
    const std::optional<AddressPattern> pattern = AddressPattern::compile(c.pattern, &why);
    ASSERT_TRUE(pattern) << c.pattern << ": " << why;
    EXPECT_EQ(pattern->matches(c.url), c.match) << c.pattern << " " << c.url;
    EXPECT_EQ(pattern->text(), c.pattern);  // shown to the user as written
  }
}

TEST(Scope, SkippedAddressNamesTheExcludeThatCaughtIt) {
  Scope scope = scope_of("http://h/");
  std::string why;
  ASSERT_TRUE(scope.set_patterns({"/docs/"}, {"/docs/draft/", "re:.*\\.pdf"}, &why)) << why;
  EXPECT_EQ(scope.skipped_by("http://h/docs/draft/a"), "/docs/draft/");
  EXPECT_EQ(scope.skipped_by("http://h/docs/a.pdf"), "re:.*\\.pdf");
  EXPECT_EQ(scope.skipped_by("http://h/blog/a"), "");  // outside every include
  EXPECT_EQ(admit(scope, "http://h/docs/a"), Admission::Admit);
  EXPECT_EQ(admit(scope, "http://h/"), Admission::Skipped);  // a link; a start address is entered apart
}

TEST(Scope, InvalidRegularExpressionIsRefusedWithItsText) {
  Scope scope;
  std::string why;
  EXPECT_FALSE(scope.set_patterns({"http://h/*"}, {"re:a(b"}, &why));
  EXPECT_TRUE(why.starts_with("re:a(b: ")) << why;
  EXPECT_FALSE(scope.set_patterns({"re:[z-a]"}, {}, &why));
  EXPECT_TRUE(why.starts_with("re:[z-a]: ")) << why;
}

// Patterns whose backtracking would take minutes or forever meet addresses a
// site made up. The matching runs in a child process killed after 10 s, so
// a hang fails the test instead of hanging the suite.
TEST(Scope, RegularExpressionsMatchLongAddressesInLinearTime) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Scope scope = scope_of("http://h/");
    std::string why;
    bool right = scope.set_patterns({"re:.*(a+)+b"}, {"re:((.)*)*z"}, &why);
    for (std::size_t n : {26u, 40u, 2000u}) {
      const std::string as = "http://h/" + std::string(n, 'a');
      right = right && admit(scope, as) == Admission::Skipped && admit(scope, as + "b") == Admission::Admit;
    }
    const std::string long_address = "http://h/" + std::string(2000, 'x');
    right = right && admit(scope, long_address + "ab") == Admission::Admit &&
            admit(scope, long_address + "abz") == Admission::Skipped;
    _exit(right ? 0 : 1);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "matching did not end within 10 s";
  }
  ASSERT_EQ(ended, child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a pattern matched wrongly";
}

TEST(Scope, PatternRe2RefusesIsRefusedWithRe2sReason) {
  std::string why;
  EXPECT_FALSE(AddressPattern::compile("re:(", &why));
  EXPECT_EQ(why, "missing ): (");
  // Backreferences need backtracking: RE2 has none, so such a pattern is refused, not slow.
  EXPECT_FALSE(AddressPattern::compile("re:(a)\\1", &why));
  EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace cartolane

/*
 * Checks RobotsRules, the robots.txt reader: RobotsRules::parse takes a file's text and a crawler
 * token, keeps the rules of the groups that name that token (merged), falls back to the "*" group
 * otherwise, and allowed then answers for a path. Most tests are tables of file, agent, path and
 * verdict run through one loop, so each failure message names the row that failed. The cases
 * follow RFC 9309's examples and matching rules, then the leniencies read beyond it, the
 * crawl-delay, clean-param and sitemap records, fixture files read through testkit, and the byte
 * limit that marks a parse as cut. The free helpers robots_path_of and robots_normalise come last.
 */
#include "page/robots.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testkit.hpp"

namespace cartolane {
namespace {

// RFC 9309 5.1, the simple example, read as each of its crawlers.
constexpr std::string_view kRfcExample =
    "User-Agent: *\n"
    "Disallow: *.gif$\n"
    "Disallow: /example/\n"
    "Allow: /publications/\n"
    "\n"
    "User-Agent: foobot\n"
    "Disallow:/\n"
    "Allow:/example/page.html\n"
    "Allow:/example/allowed.gif\n"
    "\n"
    "User-Agent: barbot\n"
    "User-Agent: bazbot\n"
    "Disallow: /example/page.html\n"
    "\n"
    "User-Agent: quxbot\n";

// Each agent reads the same file, so the table shows group selection: foobot gets its own group,
// barbot and bazbot share one, quxbot has an empty group, and otherbot falls back to "*".
TEST(Robots, Rfc9309SimpleExample) {
  struct Case {
    const char* agent;
    const char* path;
    bool allowed;
  } const cases[] = {
      {"foobot", "/", false},
      {"foobot", "/example/page.html", true},
      {"foobot", "/example/allowed.gif", true},
      {"foobot", "/example/other.html", false},
      {"FooBot", "/example/page.html", true},  // 2.2.1: the token matches in any case
      {"barbot", "/example/page.html", false},
      {"bazbot", "/example/page.html", false},
      {"barbot", "/example/page.htm", true},
      {"barbot", "/x.gif", true},               // a named group replaces "*" entirely
      {"quxbot", "/example/page.html", true},   // a group without rules allows all
      {"otherbot", "/a/b/pic.gif", false},      // "*" group: *.gif$
      {"otherbot", "/a/b/pic.gif?x=1", true},   // "$" anchors at the end
      {"otherbot", "/example/x", false},
      {"otherbot", "/publications/x", true},
      {"otherbot", "/", true},
  };
  for (const auto& c : cases) {
    // Parsed anew for every row because the chosen group depends on the agent; one parse cannot
    // answer for several agents.
    const RobotsRules rules = RobotsRules::parse(kRfcExample, c.agent);
    EXPECT_EQ(rules.allowed(c.path), c.allowed) << c.agent << " " << c.path;
  }
}

// RFC 9309 5.2: the longest match wins.
TEST(Robots, Rfc9309LongestMatch) {
  // "/example/page/disallowed.gif" is longer than "/example/page/", so for that file the Disallow
  // wins even though the Allow comes first; other paths under the directory match only the Allow.
  const RobotsRules rules = RobotsRules::parse(
      "User-Agent: foobot\nAllow: /example/page/\nDisallow: /example/page/disallowed.gif\n", "foobot");
  EXPECT_TRUE(rules.allowed("/example/page/"));
  EXPECT_TRUE(rules.allowed("/example/page/ok.gif"));
  EXPECT_FALSE(rules.allowed("/example/page/disallowed.gif"));
}

// Every file here is parsed without an agent, so the crawler's own token finds no named group and
// each verdict comes from the "*" group, or from no rules at all.
TEST(Robots, MatchingRules) {
  struct Case {
    const char* file;
    const char* path;
    bool allowed;
  } const cases[] = {
      // 2.2.2: Allow wins a tie of equal length.
      {"User-agent: *\nDisallow: /page\nAllow: /page\n", "/page", true},
      {"User-agent: *\nAllow: /page\nDisallow: /page\n", "/page", true},
      {"User-agent: *\nAllow: /p$\nDisallow: /p*\n", "/p", true},
      // 2.2.2: an empty Disallow matches nothing.
      {"User-agent: *\nDisallow:\n", "/anything", true},
      {"User-agent: *\nDisallow: \t \n", "/anything", true},
      // Prefix matching, case-sensitive path.
      {"User-agent: *\nDisallow: /fish\n", "/fish.html", false},
      {"User-agent: *\nDisallow: /fish\n", "/fishheads/x", false},
      {"User-agent: *\nDisallow: /fish\n", "/Fish.asp", true},
      {"User-agent: *\nDisallow: /fish/\n", "/fish", true},
      // 2.2.3: "*" any run of octets, "$" the end.
      {"User-agent: *\nDisallow: /*.php$\n", "/a/index.php", false},
      {"User-agent: *\nDisallow: /*.php$\n", "/a/index.php?x=1", true},
      {"User-agent: *\nDisallow: /*.php$\n", "/a/index.php5", true},
      {"User-agent: *\nDisallow: /fish*.php\n", "/fishheads/catfish.php?parameters", false},
      {"User-agent: *\nDisallow: /fish*.php\n", "/Fish.PHP", true},
      {"User-agent: *\nDisallow: /*?\n", "/a?b", false},
      {"User-agent: *\nDisallow: /*?\n", "/a", true},
      {"User-agent: *\nDisallow: /a*b*c$\n", "/a-c-b-c", false},
      {"User-agent: *\nDisallow: /a*b*c$\n", "/a-c-b-c-d", true},
      {"User-agent: *\nDisallow: /a**b\n", "/axb", false},
      {"User-agent: *\nDisallow: /$\n", "/", false},
      {"User-agent: *\nDisallow: /$\n", "/index.html", true},
      {"User-agent: *\nDisallow: /\n", "", false},  // no path reads as "/"
      // 2.2.2: percent-encoding is compared normalised on both sides.
      {"User-agent: *\nDisallow: /foo/bar/%62%61%7A\n", "/foo/bar/baz", false},
      {"User-agent: *\nDisallow: /foo/bar/baz\n", "/foo/bar/%62%61%7a", false},
      {"User-agent: *\nDisallow: /foo/bar/\xE3\x83\x84\n", "/foo/bar/%E3%83%84", false},
      {"User-agent: *\nDisallow: /foo/bar/%e3%83%84\n", "/foo/bar/\xE3\x83\x84", false},
      {"User-agent: *\nDisallow: /a%2Fb\n", "/a/b", true},  // reserved escapes stay escaped
      // 2.2.2: /robots.txt itself is always allowed.
      {"User-agent: *\nDisallow: /\n", "/robots.txt", true},
      // Comments, spacing and key case.
      {"User-agent: * # everyone\n  DISALLOW :  /x  # not x\n", "/x/1", false},
      {"# only comments\n", "/x", true},
      // Rules before any user-agent line apply to nobody.
      {"Disallow: /\nUser-agent: *\nDisallow: /x\n", "/y", true},
      // Groups for "*" are merged.
      {"User-agent: *\nDisallow: /a\n\nUser-agent: *\nDisallow: /b\n", "/b", false},
      // A user-agent line after rules opens a new group.
      {"User-agent: other\nDisallow: /a\nUser-agent: *\nDisallow: /b\n", "/a", true},
      // Bare CR line ends and a byte-order mark.
      {"\xEF\xBB\xBFUser-agent: *\rDisallow: /cr\r", "/cr", false},
  };
  // The file text goes into the failure message with the path, since the rows differ mostly in
  // their file.
  for (const auto& c : cases) {
    const RobotsRules rules = RobotsRules::parse(c.file);
    EXPECT_EQ(rules.allowed(c.path), c.allowed) << c.file << "-- " << c.path;
  }
}

// RFC 9309 2.2 and 2.2.4: only allow and disallow lines are a group's
// rules; every other record (known or not) neither opens nor ends a group.
TEST(Robots, OtherRecordsNeitherStartNorEndAGroup) {
  // Each row carries a name, used as the failure message in place of the file text.
  struct Case {
    const char* name;
    const char* file;
    const char* agent;
    const char* path;
    bool allowed;
  } const cases[] = {
      {"UnknownLineBetweenUserAgentsKeepsOneGroup",
       "User-agent: FooBot\nInvalid-Unknown-Line: unknown\nUser-agent: *\nDisallow: /\n", "FooBot", "/x", false},
      {"SitemapBetweenUserAgentsKeepsOneGroup",
       "User-agent: FooBot\nSitemap: http://h/s.xml\nUser-agent: *\nDisallow: /\n", "FooBot", "/x", false},
      {"CrawlDelayBetweenUserAgentsKeepsOneGroup",
       "User-agent: FooBot\nCrawl-delay: 5\nUser-agent: *\nDisallow: /\n", "FooBot", "/x", false},
      {"CleanParamBetweenUserAgentsKeepsOneGroup",
       "User-agent: FooBot\nClean-param: ref /\nUser-agent: *\nDisallow: /\n", "FooBot", "/x", false},
      {"HostBetweenUserAgentsKeepsOneGroup",
       "User-agent: FooBot\nHost: h.example\nUser-agent: BarBot\nDisallow: /\n", "FooBot", "/x", false},
      {"UnknownLineBetweenAgentAndRulesKeepsTheRules",
       "User-agent: FooBot\nNoindex: /a\nDisallow: /b\n", "FooBot", "/b", false},
      {"SitemapBetweenAgentAndRulesKeepsTheRules",
       "User-agent: FooBot\nSitemap: http://h/s.xml\nDisallow: /b\n", "FooBot", "/b", false},
      {"CrawlDelayBetweenAgentAndRulesKeepsTheRules",
       "User-agent: FooBot\nCrawl-delay: 1\nDisallow: /b\n", "FooBot", "/b", false},
      {"CleanParamBetweenAgentAndRulesKeepsTheRules",
       "User-agent: FooBot\nClean-param: sid\nDisallow: /b\n", "FooBot", "/b", false},
      {"UnknownLineBetweenRulesKeepsTheGroup",
       "User-agent: FooBot\nDisallow: /a\nRequest-rate: 1/5\nDisallow: /b\n", "FooBot", "/b", false},
      {"UnknownLineAfterRulesStillLetsTheNextAgentOpenAGroup",
       "User-agent: FooBot\nDisallow: /a\nHost: h\nUser-agent: *\nDisallow: /b\n", "FooBot", "/b", true},
      {"OtherAgentsOfTheJoinedGroupAreNotUs",
       "User-agent: FooBot\nInvalid-Unknown-Line: unknown\nUser-agent: *\nDisallow: /\n", "BarBot", "/x", false},
      {"BlankLineBetweenUserAgentsKeepsOneGroup",
       "User-agent: FooBot\n\nUser-agent: BarBot\nDisallow: /\n", "FooBot", "/x", false},
  };
  // Parse and query in one expression; the name alone tells which record placement broke.
  for (const auto& c : cases) {
    EXPECT_EQ(RobotsRules::parse(c.file, c.agent).allowed(c.path), c.allowed) << c.name;
  }
}

// A record beyond allow and disallow counts for the whole group it stands
// in, whichever of the group's user-agent lines names us.
TEST(Robots, DelayAndCleanParamBelongToTheGroupTheyStandIn) {
  // The Crawl-delay and Clean-param lines between the two user-agent lines do not close the group,
  // so FooBot and Cartolane share one group with both records and the Disallow; the blank line
  // does not end it, the later user-agent line after rules does.
  const char* file =
      "User-agent: FooBot\n"
      "Crawl-delay: 4\n"
      "Clean-param: ref&utm_source /news/\n"
      "User-agent: Cartolane\n"
      "Disallow: /private\n"
      "Clean-param: sid\n"
      "\n"
      "User-agent: *\n"
      "Crawl-delay: 9\n"
      "Clean-param: other\n";
  // Parsed without an agent, the reader takes the crawler's own token, which the "User-agent:
  // Cartolane" line names, so the shared group's delay of 4 applies rather than the "*" group's 9.
  const RobotsRules ours = RobotsRules::parse(file);
  EXPECT_DOUBLE_EQ(ours.crawl_delay().value_or(-1), 4.0);
  // "ref&utm_source" splits at "&" into two names with the path "/news/"; "sid" has no path and
  // gets "/". Entries stay in file order.
  const std::vector<RobotsCleanParam> expected = {{{"ref", "utm_source"}, "/news/"}, {{"sid"}, "/"}};
  EXPECT_EQ(ours.clean_params(), expected);
  EXPECT_FALSE(ours.allowed("/private"));

  // otherbot matches no named line, so only the "*" group's records apply.
  const RobotsRules star = RobotsRules::parse(file, "otherbot");
  EXPECT_DOUBLE_EQ(star.crawl_delay().value_or(-1), 9.0);
  EXPECT_EQ(star.clean_params(), (std::vector<RobotsCleanParam>{{{"other"}, "/"}}));
  // A Clean-param before any user-agent line belongs to no group and is dropped.
  EXPECT_TRUE(RobotsRules::parse("Clean-param: x\nUser-agent: *\n").clean_params().empty());
}

// What we read beyond RFC 9309's letter, each case named for what it keeps.
TEST(Robots, LeniencyBeyondTheRfc) {
  // Same row layout as the group-record test: name, file, agent, path, verdict.
  struct Case {
    const char* name;
    const char* file;
    const char* agent;
    const char* path;
    bool allowed;
  } const cases[] = {
      {"MissingColonAfterUserAgentStillNamesTheGroup", "user-agent FooBot\nDisallow: /\n", "FooBot", "/x", false},
      {"MissingColonAfterDisallowStillDisallows", "User-agent: *\ndisallow /\n", "FooBot", "/x", false},
      {"MissingColonAfterAllowStillAllows", "User-agent: *\nDisallow: /\nAllow\t/open\n", "FooBot", "/open/1", true},
      {"MissingColonAfterDisallowKeepsColonsOfTheValue", "User-agent: *\nDisallow /a:b\n", "FooBot", "/a:b", false},
      {"MissingColonBeforeAWildcardRule", "User-agent: *\nDisallow *.pdf$\n", "FooBot", "/f.pdf", false},
      {"LoneDisallowKeyIsNoRecord", "User-agent: FooBot\nDisallow\nUser-agent: *\nDisallow: /\n", "FooBot", "/x",
       false},
      {"LoneUserAgentKeyIsNoRecord", "User-agent\nDisallow: /\n", "FooBot", "/x", true},
      {"UnknownKeyWithoutColonIsIgnored", "User-agent: *\nNoindex /x\nDisallow: /y\n", "FooBot", "/x", true},
      {"AgentWithVersionNamesItsProductToken", "User-agent: FooBot/2.1\nDisallow: /\n", "foobot", "/x", false},
      {"StarWithTrailingTextNamesEveryone", "User-agent: * all robots\nDisallow: /\n", "FooBot", "/x", false},
      {"StarGluedToAWordNamesNobody", "User-agent: *bot\nDisallow: /\n", "FooBot", "/x", true},
      {"ByteOrderMarkIsSkipped", "\xEF\xBB\xBFUser-agent: *\nDisallow: /\n", "FooBot", "/x", false},
  };
  // Each row's name states the leniency it checks, so it alone serves as the message.
  for (const auto& c : cases) {
    EXPECT_EQ(RobotsRules::parse(c.file, c.agent).allowed(c.path), c.allowed) << c.name;
  }
  // A missing colon after the sitemap key keeps the address's own colon.
  EXPECT_EQ(RobotsRules::parse("Sitemap https://h.example/s.xml\n").sitemaps(),
            std::vector<std::string>{"https://h.example/s.xml"});
  // Crawl-delay without a colon still reads its number.
  EXPECT_DOUBLE_EQ(RobotsRules::parse("User-agent: *\nCrawl-delay 3\n").crawl_delay().value_or(-1), 3.0);
  // A tab between key and value serves as the separator when the colon is missing.
  EXPECT_EQ(RobotsRules::parse("User-agent: *\nClean-param\tref /news/\n").clean_params(),
            (std::vector<RobotsCleanParam>{{{"ref"}, "/news/"}}));
  // A lone key with no value yields no clean-param entry.
  EXPECT_TRUE(RobotsRules::parse("User-agent: *\nClean-param\n").clean_params().empty());
}

TEST(Robots, OurGroupsAreMergedAndReplaceTheStarGroup) {
  // Parsed without an agent, so the crawler's own token picks the groups that name it in the
  // fixture.
  const RobotsRules rules =
      RobotsRules::parse(testkit::slurp(testkit::fixtures() / "robots" / "shop.txt"));
  EXPECT_FALSE(rules.allowed("/api/v1"));
  EXPECT_FALSE(rules.allowed("/internal/x"));  // "CARTOLANE/2.0" names us too
  EXPECT_TRUE(rules.allowed("/cart"));         // the "*" group is not ours
  // ASSERT stops the test before the next line dereferences an empty optional.
  ASSERT_TRUE(rules.crawl_delay().has_value());
  EXPECT_DOUBLE_EQ(*rules.crawl_delay(), 3.0);
  EXPECT_EQ(rules.sitemaps(), std::vector<std::string>{"https://shop.example/sitemap.xml"});

  // The same fixture read as another agent reaches the "*" group, whose rules differ from ours.
  const RobotsRules others = RobotsRules::parse(testkit::slurp(testkit::fixtures() / "robots" / "shop.txt"), "otherbot");
  EXPECT_FALSE(others.allowed("/cart"));
  EXPECT_FALSE(others.allowed("/collections/shoes?color=red&sort=price"));
  EXPECT_TRUE(others.allowed("/collections/shoes?page=2"));
  EXPECT_FALSE(others.allowed("/collections/red+shoes"));
  EXPECT_TRUE(others.allowed("/api/v1"));
  // The "*" group of this fixture carries no delay, so none leaks in from our group.
  EXPECT_FALSE(others.crawl_delay().has_value());
}

TEST(Robots, NewsPortalFixture) {
  const std::string text = testkit::slurp(testkit::fixtures() / "robots" / "news_portal.txt");
  const RobotsRules ours = RobotsRules::parse(text);
  EXPECT_FALSE(ours.allowed("/archive/2025/01.html"));
  EXPECT_TRUE(ours.allowed("/archive/2026/01.html"));
  EXPECT_TRUE(ours.allowed("/search?q=x"));  // only the "*" group says so
  // Guards the dereference below, as in the shop fixture test.
  ASSERT_TRUE(ours.crawl_delay().has_value());
  EXPECT_DOUBLE_EQ(*ours.crawl_delay(), 0.5);
  EXPECT_EQ(ours.sitemaps().size(), 2u);

  // somebot is named nowhere, so these checks read the "*" group.
  const RobotsRules star = RobotsRules::parse(text, "somebot");
  EXPECT_FALSE(star.allowed("/search?q=x"));
  EXPECT_FALSE(star.allowed("/news/1.html?print=1"));
  EXPECT_FALSE(star.allowed("/files/report.pdf"));
  EXPECT_TRUE(star.allowed("/files/report.pdf?download"));
  EXPECT_FALSE(star.allowed("/member/profile"));
  EXPECT_TRUE(star.allowed("/member/join.html"));
  EXPECT_DOUBLE_EQ(star.crawl_delay().value_or(-1), 2.0);

  // BadBot has a group of its own that blocks even the root.
  EXPECT_FALSE(RobotsRules::parse(text, "BadBot").allowed("/"));
}

TEST(Robots, CrLfFileAndDocsFixture) {
  // The fixture uses CRLF line ends; the verdicts and the sitemap show the CR is not kept as part
  // of a value.
  const RobotsRules blog = RobotsRules::parse(testkit::slurp(testkit::fixtures() / "robots" / "blog_crlf.txt"));
  EXPECT_FALSE(blog.allowed("/wp-admin/options.php"));
  EXPECT_TRUE(blog.allowed("/wp-admin/admin-ajax.php"));
  EXPECT_EQ(blog.sitemaps(), std::vector<std::string>{"https://blog.example/wp-sitemap.xml"});

  const RobotsRules docs = RobotsRules::parse(testkit::slurp(testkit::fixtures() / "robots" / "docs_site.txt"));
  EXPECT_TRUE(docs.allowed("/guide/intro.html"));
  EXPECT_FALSE(docs.allowed("/_build/latex/x.tex"));
  EXPECT_TRUE(docs.allowed("/_build/html/"));
  EXPECT_FALSE(docs.allowed("/_build/html/index.html"));
  // A path segment of raw non-ASCII bytes decides draft versus final just as an ASCII segment
  // would.
  EXPECT_FALSE(docs.allowed("/\xE4\xB8\xAD\xE6\x96\x87/draft/1.html"));
  EXPECT_TRUE(docs.allowed("/\xE4\xB8\xAD\xE6\x96\x87/final/1.html"));
}

// The value goes into a one-line "*" file; the default agent falls back to that group.
TEST(Robots, CrawlDelayValues) {
  struct Case {
    const char* value;
    double expected;  // < 0: none
  } const cases[] = {
      {"10", 10.0}, {"0.5", 0.5}, {"0", 0.0}, {"1e1", 10.0},
      {"-3", -1}, {"soon", -1}, {"", -1}, {"nan", -1},
      {"86400", kCrawlDelayMaxSeconds},
  };
  for (const auto& c : cases) {
    const RobotsRules rules = RobotsRules::parse(std::string("User-agent: *\nCrawl-delay: ") + c.value + "\n");
    // value_or(-1) folds "no delay" into the table's -1, so one comparison covers both kinds of
    // row.
    EXPECT_DOUBLE_EQ(rules.crawl_delay().value_or(-1), c.expected) << c.value;
  }
}

// A file past the limit: the line cut by it is dropped, not read in part.
TEST(Robots, LimitDropsTheCutLine) {
  // The limit falls right behind "Allow: /a" of the line "Allow: /abc":
  // read in part, it would allow /a (a tie with the Disallow, Allow wins).
  const std::string_view cut_part = "Allow: /a";
  // The head is 27 bytes: 14 for the user-agent line and 13 for the Disallow.
  std::string text = "User-agent: *\nDisallow: /a\n";
  // The padding is one comment line sized so that it plus its newline end exactly 9 bytes, the
  // length of "Allow: /a", before kRobotsMaxBytes.
  text += std::string(kRobotsMaxBytes - text.size() - cut_part.size() - 1, '#') + "\n";
  text += std::string(cut_part) + "bc\n";
  // Searching from 20 bytes before the end finds the "Allow: /a" of the last line and proves its
  // final byte lands exactly on the limit.
  ASSERT_EQ(text.find(cut_part, text.size() - 20) + cut_part.size(), kRobotsMaxBytes);
  const RobotsRules rules = RobotsRules::parse(text);
  EXPECT_TRUE(rules.cut());
  // The cut line is dropped whole, so only Disallow: /a remains and /abc is refused.
  EXPECT_FALSE(rules.allowed("/abc"));

  // Same head, padded so the whole text is exactly kRobotsMaxBytes with its final newline.
  std::string exact = "User-agent: *\nDisallow: /a\n";
  exact += std::string(kRobotsMaxBytes - exact.size() - 1, '#') + "\n";
  ASSERT_EQ(exact.size(), kRobotsMaxBytes);
  // A file of exactly the limit is not cut; one byte more is.
  EXPECT_FALSE(RobotsRules::parse(exact).cut());
  EXPECT_TRUE(RobotsRules::parse(exact + "Allow: /a\n").cut());
  // The appended Allow lies wholly past the limit, so it is dropped and the Disallow still decides
  // /a.
  EXPECT_FALSE(RobotsRules::parse(exact + "Allow: /a\n").allowed("/a"));
}

TEST(Robots, DisallowAllAndNoRules) {
  // A default-constructed RobotsRules has no rules and allows every path.
  EXPECT_TRUE(RobotsRules().allowed("/x"));
  // disallow_all refuses even the root and paths with a query.
  EXPECT_FALSE(RobotsRules::disallow_all().allowed("/"));
  EXPECT_FALSE(RobotsRules::disallow_all().allowed("/x?y"));
}

TEST(Robots, PathOfAddress) {
  // The path drops scheme, host, port and fragment, keeps the query, and is "/" when the address
  // has none.
  EXPECT_EQ(robots_path_of("http://h"), "/");
  EXPECT_EQ(robots_path_of("http://h:8080/a/b?c=d#e"), "/a/b?c=d");
  EXPECT_EQ(robots_path_of("https://h?q"), "/?q");
  EXPECT_EQ(robots_path_of("https://h#f"), "/");
}

TEST(Robots, NormaliseKeepsWildcardsAndEscapesTheRest) {
  // Space and control bytes are escaped, the %7e escape of an unreserved byte is decoded, the %2f
  // escape of a reserved one is kept and upper-cased, and "*" and "$" pass through as wildcards.
  EXPECT_EQ(robots_normalise("/a b/\x01/%7e/%2f/*$"), "/a%20b/%01/~/%2F/*$");
  // Malformed escapes, a non-hex pair or a lone trailing digit, are left exactly as written.
  EXPECT_EQ(robots_normalise("/%zz%4"), "/%zz%4");
}

}  // namespace
}  // namespace cartolane

/*
 * Checks that content_hash ignores markup, script and style bodies, comments and runs of
 * whitespace, yet still sees any change in visible text. Each case is a before/after pair run in a
 * loop under SCOPED_TRACE, so a failure names its case. Further tests cover unclosed markup, a
 * nonzero hash for an empty page, and large inputs of repeated openings.
 */
#include "page/content_hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace cartolane {
namespace {

struct Pair {
  const char* name;
  const char* before;
  const char* after;
};

TEST(ContentHash, MarkupScriptsStylesCommentsAndSpacingAreNoChange) {
  const Pair same[] = {
      {"class", "<p class=\"a\">Hello world</p>", "<p class=\"b big\">Hello world</p>"},
      {"nonce", "<script nonce=\"x1\">var t=1;</script><p>Hi</p>", "<script nonce=\"y2\">var t=2;</script><p>Hi</p>"},
      {"style", "<style>p{color:red}</style>Hi", "<STYLE media=all>p{color:blue}</STYLE>Hi"},
      {"comment", "Hi<!-- served 10:01 -->", "Hi<!-- served 10:02 -->"},
      {"spacing", "Hello   world\n", "  Hello\n\t world"},
      {"quoted >", "<a title=\"a>b\">Go</a>", "<a title=\"c>d\">Go</a>"},
      {"ad slot", "<div id=\"ad\" data-slot=\"123\"></div>Text", "<div id=\"ad\" data-slot=\"456\"></div>Text"},
  };
  for (const Pair& p : same) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(content_hash(p.before), content_hash(p.after));
  }
}

// Expects tags between two words to keep them apart, and a lone < with no tag after it to stay
// text.
TEST(ContentHash, ChangedTextIsAChange) {
  const Pair differ[] = {
      {"word", "<p>Hello world</p>", "<p>Hello there</p>"},
      {"words apart", "<p>Hello</p><p>world</p>", "<p>Helloworld</p>"},
      {"lone <", "a < b", "a > b"},
      {"script text after", "<script>x</script>One", "<script>x</script>Two"},
  };
  for (const Pair& p : differ) {
    SCOPED_TRACE(p.name);
    EXPECT_NE(content_hash(p.before), content_hash(p.after));
  }
}

TEST(ContentHash, UnclosedMarkupEndsThePageAndIsNeverZero) {
  // An unclosed script or comment takes the rest of the page, so only the text before it counts.
  EXPECT_EQ(content_hash("Text<script>never closed"), content_hash("Text<script>other"));
  EXPECT_EQ(content_hash("Text<!-- open"), content_hash("Text"));
  EXPECT_NE(content_hash(""), 0u);
}

TEST(ContentHash, ManyUnclosedTagsAreReadInLinearTime) {
  // A megabyte of one opening repeated: each is read once.
  std::string page;
  for (int i = 0; i < 100000; ++i) page += "<script ";
  EXPECT_NE(content_hash(page), 0u);
  std::string scripts;
  // Each near-miss "</scrip" adds a search for the script's end on top of the unclosed openings.
  for (int i = 0; i < 100000; ++i) scripts += "<script></scrip";
  EXPECT_NE(content_hash(scripts), 0u);
}

}  // namespace
}  // namespace cartolane

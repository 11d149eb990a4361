// True lastmod. Dates from the pages' Last-Modified headers.
#include "store/page_dates.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace cartolane {
namespace {

// RFC 9110 5.6.7: the three forms a recipient must accept, all naming the
// same instant, and what is not a date.
TEST(W3cFromHttpDate, ReadsTheThreeFormsOfRfc9110) {
  // Each header must give exactly the W3C text, or nothing when w3c is null. On failure,
  // value_or("") shows what a rejected header wrongly produced.
  struct Case {
    const char* header;
    const char* w3c;  // nullptr: malformed
  } const cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06T08:49:37+00:00"},  // IMF-fixdate
      {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06T08:49:37+00:00"},  // obsolete RFC 850
      {"Sun Nov  6 08:49:37 1994", "1994-11-06T08:49:37+00:00"},       // obsolete asctime
      {"Sun Nov 16 08:49:37 1994", "1994-11-16T08:49:37+00:00"},
      {"  Wed, 29 Feb 2024 23:59:59 GMT\r\n", "2024-02-29T23:59:59+00:00"},
      {"Tue, 30 Jun 2015 23:59:60 GMT", "2015-06-30T23:59:59+00:00"},  // a leap second
      {"Thursday, 01-Jan-98 00:00:00 GMT", "1998-01-01T00:00:00+00:00"},  // 2098 is over 50 years ahead
      {"", nullptr},
      {"yesterday", nullptr},
      {"Sun, 06 Nov 1994 08:49:37 UTC", nullptr},
      {"Sun, 06 Nov 1994 08:49:37", nullptr},
      {"Sun, 6 Nov 1994 08:49:37 GMT", nullptr},
      {"Sun, 06 Nvb 1994 08:49:37 GMT", nullptr},
      {"Sun, 31 Nov 1994 08:49:37 GMT", nullptr},
      {"Thu, 29 Feb 2023 08:49:37 GMT", nullptr},
      {"Sun, 06 Nov 1994 24:00:00 GMT", nullptr},
      {"Sun, 06 Nov 1994 08:60:00 GMT", nullptr},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", nullptr},
      {"1994-11-06T08:49:37Z", nullptr},
      {"Sun, 00 Nov 1994 08:49:37 GMT", nullptr},
  };
  for (const Case& c : cases) {
    // The cases show several rules. Leading whitespace and a trailing CRLF are trimmed, a leap
    // second of 60 is written as 59, and a two-digit RFC 850 year of 98 reads as 1998. The zone
    // must be "GMT", and the IMF form needs a two-digit day, while asctime's space-padded single
    // digit is accepted.
    const auto got = w3c_from_http_date(c.header);
    if (c.w3c == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.header << " gave " << got.value_or("");
    } else {
      EXPECT_EQ(got.value_or("<none>"), c.w3c) << c.header;
    }
  }
}

TEST(PageDates, PresentAbsentAndMalformed) {
  reset_page_dates();
  // A malformed header leaves no date for its address, an address never noted has none, and noting
  // the same address again replaces its date. reset_page_dates clears them all.
  note_last_modified("http://a.example/x", "Sun, 06 Nov 1994 08:49:37 GMT");
  note_last_modified("http://a.example/bad", "not a date");
  EXPECT_EQ(page_last_modified("http://a.example/x").value_or(""), "1994-11-06T08:49:37+00:00");
  EXPECT_FALSE(page_last_modified("http://a.example/bad").has_value());
  EXPECT_FALSE(page_last_modified("http://a.example/none").has_value());
  note_last_modified("http://a.example/x", "Mon, 07 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(page_last_modified("http://a.example/x").value_or(""), "1994-11-07T08:49:37+00:00");
  reset_page_dates();
  EXPECT_FALSE(page_last_modified("http://a.example/x").has_value());
}

// Dates are kept as values: they compare in time order, whatever form the
// server wrote them in.
TEST(PageDates, KeptAsDatesThatCompareInTimeOrder) {
  reset_page_dates();
  // The two forms are for instants one second apart, and as PageDate values they compare in time
  // order. The test takes 784111777 as Unix seconds for the IMF instant, and w3c_text renders a
  // stored date back to the W3C form.
  note_last_modified("http://a.example/imf", "Sun, 06 Nov 1994 08:49:37 GMT");
  note_last_modified("http://a.example/asctime", "Sun Nov  6 08:49:38 1994");
  const std::optional<PageDate> imf = page_date("http://a.example/imf");
  const std::optional<PageDate> asctime = page_date("http://a.example/asctime");
  ASSERT_TRUE(imf && asctime);
  EXPECT_EQ(*imf, (PageDate{1994, 11, 6, 8, 49, 37}));
  EXPECT_LT(*imf, *asctime);
  EXPECT_LT(*asctime, parse_http_date("Mon, 07 Nov 1994 00:00:00 GMT").value());
  EXPECT_EQ(utc_page_date(784111777), *imf);
  EXPECT_EQ(w3c_text(*asctime), "1994-11-06T08:49:38+00:00");
  reset_page_dates();
}

TEST(PageDates, NotedFromManyThreads) {
  // Four threads each note and read 500 addresses of their own. Afterwards each thread's last
  // address must still have its date, which fails if concurrent notes lose entries.
  reset_page_dates();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string address = "http://a.example/" + std::to_string(t) + "/" + std::to_string(i);
        note_last_modified(address, "Sun, 06 Nov 1994 08:49:37 GMT");
        page_last_modified(address);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(page_last_modified("http://a.example/" + std::to_string(t) + "/" + std::to_string(kPerThread - 1)));
  }
  reset_page_dates();
}

}  // namespace
}  // namespace cartolane

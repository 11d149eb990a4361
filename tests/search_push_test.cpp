/*
 * Tests the search push code through a fake transport: Recorder keeps each PushRequest and answers
 * from a list, so the tests check exact URLs, content types, bodies, batch splits and summary
 * lines without any network. Tests that match summary text set the language to English first.
 */
#include "crawl/search_push.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/language.hpp"

namespace cartolane {
namespace {

// A transport that records each request and answers from a script.
struct Recorder {
  std::vector<PushRequest> requests;
  // answers must hold at least one entry: request k gets answers[min(k, size) - 1], so with three
  // answers a fifth request gets the third.
  std::vector<PushAnswer> answers;  // by request; the last one repeats
  PushTransport transport() {
    // The lambda captures this, so the Recorder must outlive the transport it returns.
    return [this](const PushRequest& r) {
      requests.push_back(r);
      return answers[std::min(requests.size(), answers.size()) - 1];
    };
  }
};

// An answer that reached a server; the failing form used elsewhere has false, status 0 and an
// error text in the last field.
PushAnswer ok(int status, std::string body = {}) { return {true, status, std::move(body), {}}; }

std::vector<std::string> numbered(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back("http://127.0.0.1:1/p" + std::to_string(i));
  return out;
}

// Kinds Removed and Failing are told too; the second "a" is dropped and first-seen order is kept.
TEST(SearchPush, EveryKindOfChangeIsToldOnce) {
  const std::vector<Change> changes = {{ChangeKind::Added, "a"},
                                       {ChangeKind::Changed, "b"},
                                       {ChangeKind::Removed, "c"},
                                       {ChangeKind::Failing, "d"},
                                       {ChangeKind::Changed, "a"}};
  EXPECT_EQ(push_addresses(changes), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(SearchPush, IndexNowChecksTheKeyFileThenPostsInBatches) {
  set_current_language(Language::English);
  Recorder r;
  // The key file answers with a trailing newline and still counts as the key; the two later
  // answers go to the two batches.
  r.answers = {ok(200, "k3y\n"), ok(200), ok(202)};
  // One address more than a batch holds forces a second POST carrying only the last one.
  const auto addresses = numbered(kIndexNowBatchMax + 1);
  const PushSummary s =
      indexnow_push("http://127.0.0.1:8080", "k3y", "http://127.0.0.1:9/indexnow", addresses, r.transport());
  ASSERT_EQ(r.requests.size(), 3u);
  EXPECT_EQ(r.requests[0].url, "http://127.0.0.1:8080/k3y.txt");
  EXPECT_TRUE(r.requests[0].content_type.empty());
  EXPECT_EQ(r.requests[1].url, "http://127.0.0.1:9/indexnow");
  EXPECT_EQ(r.requests[1].content_type, "application/json; charset=utf-8");
  EXPECT_TRUE(r.requests[1].body.starts_with(
      "{\"host\":\"127.0.0.1\",\"key\":\"k3y\",\"keyLocation\":\"http://127.0.0.1:8080/k3y.txt\",\"urlList\":["
      "\"http://127.0.0.1:1/p0\","));
  // The first address is not repeated in the second batch, which ends with the last address and
  // closes the list.
  EXPECT_EQ(r.requests[2].body.find("\"http://127.0.0.1:1/p0\""), std::string::npos);
  EXPECT_NE(r.requests[2].body.find("\"http://127.0.0.1:1/p10000\"]}"), std::string::npos);
  EXPECT_EQ(s.sent, addresses.size());
  ASSERT_EQ(s.lines.size(), 2u);
  EXPECT_NE(s.lines[1].find("received; the key will be validated later"), std::string::npos);
}

TEST(SearchPush, IndexNowWithoutItsKeyFilePostsNothing) {
  set_current_language(Language::English);
  // A 404, a file holding another key, and a transport failure each stop the push after the key
  // request alone.
  for (const PushAnswer& key_answer : {ok(404), ok(200, "another key"), PushAnswer{false, 0, {}, "connection refused"}}) {
    Recorder r;
    r.answers = {key_answer};
    const PushSummary s = indexnow_push("http://127.0.0.1:8080/", "k3y", "http://127.0.0.1:9/", numbered(3), r.transport());
    EXPECT_EQ(r.requests.size(), 1u);
    EXPECT_EQ(s.sent, 0u);
    ASSERT_EQ(s.lines.size(), 1u);
    EXPECT_NE(s.lines[0].find("publish a text file holding the key"), std::string::npos) << s.lines[0];
  }
}

TEST(SearchPush, IndexNowAnswersAreExplained) {
  set_current_language(Language::English);
  // Each error status from the POST gives one line naming what it means, and nothing is counted as
  // sent.
  const std::pair<int, const char*> cases[] = {{400, "bad request"}, {403, "key is not valid"},
                                               {422, "not of this host"}, {429, "too many requests"}};
  for (const auto& [status, words] : cases) {
    Recorder r;
    r.answers = {ok(200, "k3y"), ok(status)};
    const PushSummary s = indexnow_push("http://127.0.0.1:8080", "k3y", "http://127.0.0.1:9/", numbered(2), r.transport());
    EXPECT_EQ(s.sent, 0u);
    ASSERT_EQ(s.lines.size(), 1u);
    EXPECT_NE(s.lines[0].find(words), std::string::npos) << s.lines[0];
  }
}

TEST(SearchPush, JsonTextIsEscaped) {
  EXPECT_EQ(indexnow_body("h", "k", "l", {"a\"b\\c\x01"}, 0, 1),
            "{\"host\":\"h\",\"key\":\"k\",\"keyLocation\":\"l\",\"urlList\":[\"a\\\"b\\\\c\\u0001\"]}");
}

TEST(SearchPush, BaiduGetsPlainListsOfAtMost2000AndItsQuotaIsLogged) {
  set_current_language(Language::English);
  Recorder r;
  r.answers = {ok(200, "{\"remain\":2998,\"success\":2000}"),
               ok(200, "{\"remain\":2997,\"success\":0,\"not_valid\":[\"http://x/1\"]}")};
  const auto addresses = numbered(kBaiduBatchMax + 1);
  const PushSummary s = baidu_push("http://127.0.0.1:8080", "t&k", "http://127.0.0.1:9/urls", addresses, r.transport());
  ASSERT_EQ(r.requests.size(), 2u);
  // The site and the token are percent-encoded in the query, so the & in the token becomes %26.
  EXPECT_EQ(r.requests[0].url, "http://127.0.0.1:9/urls?site=http%3A%2F%2F127.0.0.1%3A8080&token=t%26k");
  EXPECT_EQ(r.requests[0].content_type, "text/plain");
  EXPECT_EQ(std::count(r.requests[0].body.begin(), r.requests[0].body.end(), '\n'), 2000);
  EXPECT_EQ(r.requests[1].body, "http://127.0.0.1:1/p2000\n");
  // sent follows the answers' success counts (2000 and then 0), not the 2001 addresses given.
  EXPECT_EQ(s.sent, 2000u);
  EXPECT_NE(s.lines[0].find("remaining today 2998"), std::string::npos) << s.lines[0];
  EXPECT_NE(s.lines[1].find("not valid 1"), std::string::npos) << s.lines[1];
}

TEST(SearchPush, BaiduErrorsAreNamed) {
  // The error code and message are read from the answer, and success stays false.
  const BaiduAnswer a = parse_baidu_answer("{\"error\":401,\"message\":\"token is not valid\"}");
  EXPECT_EQ(a.error, 401);
  EXPECT_EQ(a.message, "token is not valid");
  EXPECT_FALSE(a.success);
  // Text that is not JSON leaves remain testing false.
  EXPECT_FALSE(parse_baidu_answer("not json").remain);
}

}  // namespace
}  // namespace cartolane

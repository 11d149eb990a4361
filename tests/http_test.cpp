#include "net/http.hpp"

#include "net/fetch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "core/crawl_state.hpp"
#include "support/home.hpp"
#include "tests/scripted_server.hpp"

namespace cartolane {
namespace {

using testkit::nginx_not_found;
using testkit::nginx_ok;
using testkit::nginx_redirect;
using testkit::Script;
using testkit::ScriptedServer;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Short waits so that no test sits out the real 10 and 60 seconds.
FetchLimits quick(int recv_wait_ms = 3000) {
  FetchLimits limits;
  limits.connect_seconds = 2;
  limits.recv_wait_ms = recv_wait_ms;
  limits.pause_ms = 0;
  return limits;
}

// "major.minor.build" of the project version.
std::string version_text() {
  return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." + std::to_string(kVersionBuild);
}

// A wait long enough that sitting it out is told apart from any delay of a
// loaded machine under a sanitizer: a test that must not sit it out takes
// less than half of it.
constexpr int kLongWaitMs = 60000;

long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

std::string expected_request(std::string_view target, std::string_view host,
                             std::string_view referer) {
  std::string text = "GET " + std::string(target) + " HTTP/1.1\r\n";
  text += "Host: " + std::string(host) + "\r\n";
  text += "User-Agent: " + default_user_agent() + "\r\n";
  text += "Accept: */*\r\n";
  text += "Accept-Language: zh-cn\r\n";
  text += "Accept-Encoding: gzip, deflate\r\n";
  if (!referer.empty()) text += "Referer: " + std::string(referer) + "\r\n";
  text += "Connection: Keep-Alive\r\n\r\n";
  return text;
}

std::string host_of(const ScriptedServer& server) { return "127.0.0.1:" + std::to_string(server.port()); }

struct Fetch {
  int result = 0;
  std::string text;
  FetchError why = FetchError::None;
};

Fetch fetch(const std::string& url, std::string_view referer = "",
            const FetchLimits& limits = quick(), int len = kPageBufferLen) {
  Fetch out;
  out.result = http_get(url, out.text, len, referer, 0, limits, &out.why);
  return out;
}

// ---- the request ----

// The request names the program and asks for compressed
// replies; the rest is the designed header set.
TEST(RequestText, QueryAddressWithRefererIsEightLinesAndABlankOne) {
  EXPECT_EQ(request_text("GET", "/a?b=1", "h", "http://h/"),
            "GET /a?b=1 HTTP/1.1\r\n"
            "Host: h\r\n"
            "User-Agent: Cartolane/" + version_text() + " (+" CARTOLANE_HOME_PAGE_URL ")\r\n"
            "Accept: */*\r\n"
            "Accept-Language: zh-cn\r\n"
            "Accept-Encoding: gzip, deflate\r\n"
            "Referer: http://h/\r\n"
            "Connection: Keep-Alive\r\n"
            "\r\n");
}

TEST(RequestText, OptionalPieces) {
  EXPECT_EQ(request_text("HEAD", "", "h:8080", "", "Probe/1.0"),
            "HEAD / HTTP/1.1\r\nHost: h:8080\r\nUser-Agent: Probe/1.0\r\nAccept: */*\r\n"
            "Accept-Language: zh-cn\r\nAccept-Encoding: gzip, deflate\r\nConnection: Keep-Alive\r\n\r\n");
}

TEST(HttpGet, SendsTheRequestTextOverTheWire) {
  ScriptedServer server(Script::reply(nginx_ok("<html>ok</html>")));
  Fetch got = fetch(server.url("/a?b=1"), "http://127.0.0.1/");
  ASSERT_GT(got.result, 0);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].text,
            expected_request("/a?b=1", host_of(server), "http://127.0.0.1/"));
}

// RFC 9110 7.2: the Host header carries a port that is not the default; a
// server that builds its redirects from Host sent them to port 80 before.
TEST(HttpGet, AddressWithPortConnectsThereAndSendsHostWithPort) {
  ScriptedServer server(Script::reply(nginx_ok("<html>x</html>")));
  ASSERT_NE(server.port(), 80);
  Fetch got = fetch(server.url("/x"));
  ASSERT_GT(got.result, 0);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].text, expected_request("/x", host_of(server), ""));
}

TEST(HttpGet, AddressWithPortAndNoPathAsksForRoot) {
  ScriptedServer server(Script::reply(nginx_ok("<html>x</html>")));
  Fetch got = fetch("http://127.0.0.1:" + std::to_string(server.port()));
  ASSERT_GT(got.result, 0);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/");
}

// The whole path and query reach the request line up to 1022 bytes of address.
TEST(HttpGet, KeepsTheWholeAddressUpTo1022BytesAndCutsOnePast) {
  ScriptedServer server(Script::reply(nginx_ok("<html>x</html>")));
  const std::string base = server.url("/p?q=");
  for (std::size_t size : {kFetchUrlMax, kFetchUrlMax + 1}) {
    SCOPED_TRACE(size);
    std::string url = base + std::string(size - base.size() - 1, 'a') + "Z";
    ASSERT_EQ(url.size(), size);
    ASSERT_GT(fetch(url).result, 0);
    std::string asked = server.requests().back().path;
    std::string kept = url.substr(0, kFetchUrlMax);
    EXPECT_EQ(asked, kept.substr(kept.find("/p?q=")));
    EXPECT_EQ(asked.back() == 'Z', size == kFetchUrlMax);
  }
}

TEST(HttpGet, LineBreakInWhatWouldBeSentIsRefused) {
  ScriptedServer server;
  Fetch got = fetch(server.url("/a\nX-Injected: 1"));
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.why, FetchError::BadAddress);
  got = fetch(server.url("/a"), "http://h/\r\nX-Injected: 1");
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(server.request_count(), 0u);
}

// ---- failures ----

TEST(HttpGet, NotFoundFails) {
  ScriptedServer server(Script::reply(nginx_not_found()));
  Fetch got = fetch(server.url("/missing"));
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.why, FetchError::Status);
  EXPECT_TRUE(got.text.empty());
}

TEST(HttpGet, AddressWithoutHttpSchemeFailsWithoutConnecting) {
  for (const char* url : {"ftp://127.0.0.1/x", "http://", "www.example.com/", "http://127.0.0.1:0/",
                          "http://127.0.0.1:65536/", "http://127.0.0.1:99999999999/", "http://127.0.0.1:8080x/",
                          "http://user:pass@127.0.0.1/"}) {
    SCOPED_TRACE(url);
    Fetch got = fetch(url);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.why, FetchError::BadAddress);
  }
}

TEST(HttpGet, RefusedPortFails) {
  int port = testkit::refused_port();
  Fetch got = fetch("http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.why, FetchError::Connect);
}

TEST(HttpGet, UnresolvableHostFailsAtOnce) {
  // "invalid" never resolves (RFC 6761); the lookup is refused locally.
  FetchLimits limits;
  limits.connect_seconds = kLongWaitMs / 1000;
  auto start = Clock::now();
  Fetch got = fetch("http://nonexistent.invalid/", "", limits);
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.why, FetchError::Connect);
  EXPECT_LT(elapsed_ms(start), kLongWaitMs / 2);
}

TEST(HttpGet, PeerThatNeverAnswersFailsWhenTheConnectTimeOutPasses) {
  testkit::UnansweredPeer peer;
  if (!peer.ready()) GTEST_SKIP() << "the kernel kept completing connections";
  FetchLimits limits = quick();
  limits.connect_seconds = 1;
  auto start = Clock::now();
  Fetch got = fetch("http://127.0.0.1:" + std::to_string(peer.port()) + "/", "", limits);
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.why, FetchError::Connect);
  EXPECT_GE(elapsed_ms(start), 900);
}

class AliveGuard {
 public:
  explicit AliveGuard(int value) { crawl_state().alive.store(value); }
  ~AliveGuard() { crawl_state().alive.store(1); }
};

TEST(HttpGet, ClosingProgramFailsAfterConnectWithoutSending) {
  ScriptedServer server(Script::reply(nginx_ok("<html>x</html>")));
  {
    AliveGuard closing(0);
    Fetch got = fetch(server.url("/"));
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.why, FetchError::Closing);
  }
  ASSERT_TRUE(server.wait_for_requests(1, milliseconds(5000)));
  EXPECT_EQ(server.requests()[0].text, "");  // connected, nothing sent
}

TEST(HttpGet, ClosingProgramDuringTheReadFails) {
  ScriptedServer server(Script{}
                            .then("HTTP/1.1 200 OK\r\nServer: nginx\r\n")
                            .then("Content-Type: text/html\r\n", milliseconds(500))
                            .keep_open());
  std::thread closer([&] {
    server.wait_for_requests(1, milliseconds(5000));
    std::this_thread::sleep_for(milliseconds(50));
    crawl_state().alive.store(0);
  });
  Fetch got = fetch(server.url("/"), "", quick(5000));
  closer.join();
  crawl_state().alive.store(1);
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.why, FetchError::Closing);
}

// ---- redirects ----

TEST(HttpGet, FoundWithLocationFetchesTheTargetWithTheFirstReferer) {
  ScriptedServer server;
  server.route("/a", Script::reply("HTTP/1.1 302 Found\r\nLocation: " + server.url("/b") +
                                   "\r\nContent-Length: 0\r\n\r\n"));
  server.route("/b", Script::reply(nginx_redirect(301, "/c")));
  server.route("/c", Script::reply(nginx_ok("<html><body>page c</body></html>")));
  Fetch got = fetch(server.url("/a"), "http://127.0.0.1/start");
  ASSERT_GT(got.result, 0);
  EXPECT_NE(got.text.find("page c"), std::string::npos);
  EXPECT_EQ(got.result, static_cast<int>(got.text.size()));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].text, expected_request("/b", host_of(server), "http://127.0.0.1/start"));
  EXPECT_EQ(requests[2].text, expected_request("/c", host_of(server), "http://127.0.0.1/start"));
}

TEST(HttpGet, FoundWithoutLocationGivesItsOwnText) {
  ScriptedServer server(Script::reply(
      "HTTP/1.1 302 Found\r\nServer: nginx\r\nContent-Length: 0\r\n\r\n"));
  Fetch got = fetch(server.url("/a"));
  EXPECT_EQ(got.text, "HTTP/1.1 302 Found\r\nServer: nginx\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(got.result, static_cast<int>(got.text.size()));
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpGet, FiveLocationsInARowMakeFiveRequestsAndGiveTheFifth) {
  ScriptedServer server;
  for (int hop = 1; hop <= 6; ++hop) {
    std::string body = "<html><body>hop number " + std::to_string(hop) + "</body></html>";
    server.route("/r" + std::to_string(hop),
                 Script::reply("HTTP/1.1 301 Moved Permanently\r\nServer: nginx/1.22.1\r\n"
                               "Content-Type: text/html\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nLocation: /r" +
                               std::to_string(hop + 1) + "\r\n\r\n" + body));
  }
  Fetch got = fetch(server.url("/r1"));
  ASSERT_GT(got.result, 0);
  EXPECT_NE(got.text.find("hop number 5"), std::string::npos);
  EXPECT_EQ(server.request_count(), 5u);
}

TEST(HttpGet, LocationAsLastHeaderIsFollowed) {
  ScriptedServer server;
  server.route("/old", Script::reply("HTTP/1.1 301 Moved Permanently\r\nServer: nginx\r\n"
                                     "Content-Length: 0\r\nLocation: /new\r\n\r\n"));
  server.route("/new", Script::reply(nginx_ok("<html>new</html>")));
  Fetch got = fetch(server.url("/old"));
  ASSERT_GT(got.result, 0);
  EXPECT_NE(got.text.find("<html>new</html>"), std::string::npos);
}

TEST(HttpGet, LocationAfterAShortHeaderLineInAnyCaseIsFollowed) {
  ScriptedServer server;
  server.route("/old", Script::reply("HTTP/1.1 302 Moved Temporarily\r\nAge: 0\r\n"
                                     "location:/new\r\nContent-Length: 0\r\n\r\n"));
  server.route("/new", Script::reply(nginx_ok("<html>new</html>")));
  Fetch got = fetch(server.url("/old"));
  ASSERT_GT(got.result, 0);
  EXPECT_NE(got.text.find("<html>new</html>"), std::string::npos);
}

TEST(HttpGet, LocationInTheBodyIsNoRedirect) {
  std::string body = "<html><pre>\r\nLocation: /elsewhere\r\n</pre></html>";
  ScriptedServer server(Script::reply(nginx_ok(body)));
  Fetch got = fetch(server.url("/"));
  ASSERT_GT(got.result, 0);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpGet, RedirectThatCannotBeMadeAnHttpAddressFails) {
  // Passing the redirect's own page off as the page would record a page
  // that is not there.
  ScriptedServer server(Script::reply(nginx_redirect(301, "ftp://127.0.0.1/")));
  Fetch got = fetch(server.url("/"));
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.why, FetchError::Redirect);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpGet, RedirectTargetThatFailsFailsTheFetch) {
  ScriptedServer server;
  server.route("/a", Script::reply(nginx_redirect(302, "/gone")));
  Fetch got = fetch(server.url("/a"));
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.why, FetchError::Status);
  EXPECT_EQ(server.request_count(), 2u);
}

// ---- the read loop ----

TEST(HttpGet, EmptyBodyWithCompleteHeadersEndsWithoutWaiting) {
  ScriptedServer server(Script{}
                            .then("HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\n"
                                  "Content-Type: text/html\r\nContent-Length: 0\r\n"
                                  "Connection: keep-alive\r\n\r\n")
                            .keep_open());
  auto start = Clock::now();
  Fetch got = fetch(server.url("/"), "", quick(kLongWaitMs));
  EXPECT_LT(elapsed_ms(start), kLongWaitMs / 2);
  EXPECT_EQ(got.text,
            "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nContent-Type: text/html\r\n"
            "Content-Length: 0\r\nConnection: keep-alive\r\n\r\n");
}

TEST(HttpGet, ContentLengthEndsTheReadOnAKeptConnection) {
  ScriptedServer server(Script{}.then(nginx_ok("<p>no end marker here</p>")).keep_open());
  auto start = Clock::now();
  Fetch got = fetch(server.url("/"), "", quick(kLongWaitMs));
  EXPECT_LT(elapsed_ms(start), kLongWaitMs / 2);
  EXPECT_TRUE(got.text.ends_with("\r\n\r\n<p>no end marker here</p>"));
}

// One reply read exactly. The chunked body is decoded; the
// short-line filter that once took the chunk sizes (and a header's line
// end) is gone.
TEST(HttpGet, ChunkedReplyIsDecoded) {
  const std::string head =
      "HTTP/1.1 200 OK\r\n"
      "Server: nginx/1.22.1\r\n"
      "Date: Sun, 13 Dec 2026 01:00:00 GMT\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Transfer-Encoding: chunked\r\n"
      "Connection: keep-alive\r\n"
      "\r\n";
  ScriptedServer server(Script{}
                            .then(head +
                                  "2c\r\n"
                                  "<html><head><title>Docs</title></head><body>\r\n"
                                  "32\r\n"
                                  "<a href=\"/docs/intro.html\">Intro</a></body></html>\r\n"
                                  "0\r\n"
                                  "\r\n")
                            .keep_open());
  auto start = Clock::now();
  Fetch got = fetch(server.url("/docs/"), "", quick(kLongWaitMs));
  EXPECT_LT(elapsed_ms(start), kLongWaitMs / 2);
  EXPECT_EQ(got.text, head +
                          "<html><head><title>Docs</title></head><body>"
                          "<a href=\"/docs/intro.html\">Intro</a></body></html>");
  EXPECT_EQ(got.result, static_cast<int>(got.text.size()));
}

// A reply with no length is read to the close; the end markers
// no longer cut it.
TEST(HttpGet, ReplyWithoutLengthIsReadToTheClose) {
  std::string reply =
      "HTTP/1.1 200 OK\r\nServer: Apache/2.4.57 (Debian)\r\nConnection: close\r\n\r\n"
      "<html><body>first part of the page</body></html>";
  ScriptedServer server(Script{}.then(reply).then("<!-- and a tail -->", milliseconds(200)));
  Fetch got = fetch(server.url("/"));
  EXPECT_EQ(got.text, reply + "<!-- and a tail -->");
}

// A reply with no length on a connection the server holds open
// never ends; it fails when the wait runs out instead of passing as whole.
TEST(HttpGet, ReplyWithoutLengthThatNeverEndsFailsWhenTheWaitRunsOut) {
  std::string reply =
      "HTTP/1.1 200 OK\r\nServer: Apache/2.4.57 (Debian)\r\nConnection: Keep-Alive\r\n\r\n"
      "<Html><Body>first part of the page";
  ScriptedServer server(Script{}.then(reply).keep_open());
  auto start = Clock::now();
  Fetch got = fetch(server.url("/"), "", quick(400));
  EXPECT_GE(elapsed_ms(start), 400);
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.why, FetchError::Receive);
}

TEST(HttpGet, NothingArrivingGivesZero) {
  ScriptedServer server(Script::silent());
  Fetch got = fetch(server.url("/"), "", quick(200));
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.why, FetchError::NoReply);
  EXPECT_EQ(got.text, "");
}

TEST(HttpGet, PeerClosingAtOnceGivesZero) {
  ScriptedServer server(Script::reply(""));
  Fetch got = fetch(server.url("/"));
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.text, "");
}

TEST(HttpGet, ReplyLongerThanTheBufferIsCut) {
  ScriptedServer server(Script::reply(
      "HTTP/1.1 200 OK\r\nAge: 0\r\nContent-Type: text/html\r\n\r\n<html><body>" +
      std::string(500, 'x') + "</body></html>"));
  // 17 + 8 + 25 + 2 bytes of head, then "<ht".
  Fetch got = fetch(server.url("/"), "", quick(), 55);
  EXPECT_EQ(got.text, "HTTP/1.1 200 OK\r\nAge: 0\r\nContent-Type: text/html\r\n\r\n<ht");
  EXPECT_EQ(got.result, 55);
}

TEST(HttpGet, ReplyInPiecesIsReadWhole) {
  ScriptedServer server(
      Script{}.then("HTTP/").then("1.1 200 OK\r\nContent-Length: 13\r\n\r\n<html></html>", milliseconds(300)));
  Fetch got = fetch(server.url("/"));
  EXPECT_EQ(got.text, "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n<html></html>");
}

// What is not an HTTP/1 reply is a failure, not a page.
TEST(HttpGet, ReplyThatIsNotHttpFails) {
  ScriptedServer server(Script{}
                            .then("SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n")
                            .then("Protocol mismatch.\n", milliseconds(300)));
  Fetch got = fetch(server.url("/"));
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.why, FetchError::BadReply);
}

TEST(HttpGet, LowerCaseStatusLineIsHttp) {
  ScriptedServer server(Script::reply("http/1.0 404 Not Found\r\n\r\n"));
  EXPECT_EQ(fetch(server.url("/")).result, -1);
}

// Kept-alive connections; each thread keeps its own.
TEST(HttpGet, NextCallOfTheSameThreadReusesTheConnection) {
  ScriptedServer server(Script::reply(nginx_ok("<html>x</html>")).and_next());
  ASSERT_GT(fetch(server.url("/a")).result, 0);
  ASSERT_GT(fetch(server.url("/b")).result, 0);
  std::thread other([&] { EXPECT_GT(fetch(server.url("/c")).result, 0); });
  other.join();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].connection, 1);
  EXPECT_EQ(requests[2].connection, 2);
}

TEST(HttpGet, ReusesTheCallersReservedBuffer) {
  ScriptedServer server(Script::reply(nginx_ok("<html>reserved</html>")));
  std::string buf;
  buf.reserve(kPageBufferLen + 1);
  const char* before = buf.data();
  int n = http_get(server.url("/"), buf, kPageBufferLen, "", 0, quick());
  ASSERT_GT(n, 0);
  EXPECT_EQ(buf.data(), before);
  EXPECT_EQ(buf.size(), static_cast<std::size_t>(n));
}

}  // namespace
}  // namespace cartolane

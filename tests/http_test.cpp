#include "net/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "core/crawl_state.hpp"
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

long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

std::string expected_request(std::string_view target, std::string_view host,
                             std::string_view referer) {
  std::string text = "GET " + std::string(target) + " HTTP/1.1\r\n";
  text += "Host: " + std::string(host) + "\r\n";
  text += "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\r\n";
  text += "Accept: */*\r\n";
  text += "Accept-Language: zh-cn\r\n";
  if (!referer.empty()) text += "Referer: " + std::string(referer) + "\r\n";
  text += "Connection: Keep-Alive\r\n\r\n";
  return text;
}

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

TEST(RequestText, QueryAddressWithRefererIsSevenLinesAndABlankOne) {
  EXPECT_EQ(request_text("GET", "/a?b=1", "h", "http://h/"),
            "GET /a?b=1 HTTP/1.1\r\n"
            "Host: h\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\r\n"
            "Accept: */*\r\n"
            "Accept-Language: zh-cn\r\n"
            "Referer: http://h/\r\n"
            "Connection: Keep-Alive\r\n"
            "\r\n");
}

TEST(RequestText, OptionalPieces) {
  struct Case {
    const char* path;
    const char* host;
    const char* referer;
    const char* text;
  } cases[] = {
      {"", "h", "",
       "GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT "
       "5.1)\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nConnection: Keep-Alive\r\n\r\n"},
      {"/x", "", "http://h/",
       "GET /x HTTP/1.0\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT "
       "5.1)\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nConnection: Keep-Alive\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(request_text("GET", c.path, c.host, c.referer), c.text);
  }
}

TEST(HttpGet, SendsTheRequestTextOverTheWire) {
  ScriptedServer server(Script::reply(nginx_ok("<html>ok</html>")));
  Fetch got = fetch(server.url("/a?b=1"), "http://127.0.0.1/");
  ASSERT_GT(got.result, 0);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].text,
            expected_request("/a?b=1", "127.0.0.1", "http://127.0.0.1/"));
}

TEST(HttpGet, AddressWithPortConnectsThereAndSendsHostWithoutPort) {
  ScriptedServer server(Script::reply(nginx_ok("<html>x</html>")));
  ASSERT_NE(server.port(), 80);
  Fetch got = fetch(server.url("/x"));
  ASSERT_GT(got.result, 0);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].text, expected_request("/x", "127.0.0.1", ""));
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
  for (const char* url : {"ftp://127.0.0.1/x", "http://", "www.example.com/"}) {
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
  auto start = Clock::now();
  Fetch got = fetch("http://nonexistent.invalid/", "", FetchLimits{});
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.why, FetchError::Connect);
  EXPECT_LT(elapsed_ms(start), 1000);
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
  EXPECT_EQ(requests[1].text, expected_request("/b", "127.0.0.1", "http://127.0.0.1/start"));
  EXPECT_EQ(requests[2].text, expected_request("/c", "127.0.0.1", "http://127.0.0.1/start"));
}

TEST(HttpGet, FoundWithoutLocationGivesItsOwnText) {
  ScriptedServer server(Script::reply(
      "HTTP/1.1 302 Found\r\nServer: nginx\r\nContent-Length: 0\r\n\r\n"));
  Fetch got = fetch(server.url("/a"));
  EXPECT_EQ(got.text, "HTTP/1.1 302 Found\r\nServer: nginx\r\nContent-Length: 0");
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
  // After the short-line filter this header would run into the body.
  ScriptedServer server;
  server.route("/old", Script::reply("HTTP/1.1 301 Moved Permanently\r\nServer: nginx\r\n"
                                     "Content-Length: 0\r\nLocation: /new\r\n\r\n"));
  server.route("/new", Script::reply(nginx_ok("<html>new</html>")));
  Fetch got = fetch(server.url("/old"));
  ASSERT_GT(got.result, 0);
  EXPECT_NE(got.text.find("<html>new</html>"), std::string::npos);
}

TEST(HttpGet, LocationAfterAShortHeaderLineIsFollowed) {
  // The filter takes "\r\nAge: 0\r\n" and with it the CR LF before Location.
  ScriptedServer server;
  server.route("/old", Script::reply("HTTP/1.1 302 Moved Temporarily\r\nAge: 0\r\n"
                                     "Location: /new\r\nContent-Length: 0\r\n\r\n"));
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
  // This client cannot fetch https; passing the redirect's own page off as
  // the page would record a page that is not there.
  ScriptedServer server(Script::reply(nginx_redirect(301, "https://127.0.0.1/")));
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
  Fetch got = fetch(server.url("/"), "", quick(8000));
  EXPECT_LT(elapsed_ms(start), 4000);
  EXPECT_EQ(got.text,
            "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nContent-Type: text/html\r\n"
            "Content-Length: 0\r\nConnection: keep-alive");
}

TEST(HttpGet, ContentLengthEndsTheReadOnAKeptConnection) {
  ScriptedServer server(Script{}.then(nginx_ok("<p>no end marker here</p>")).keep_open());
  auto start = Clock::now();
  Fetch got = fetch(server.url("/"), "", quick(8000));
  EXPECT_LT(elapsed_ms(start), 4000);
  EXPECT_NE(got.text.find("<p>no end marker here</p>"), std::string::npos);
}

TEST(HttpGet, ChunkedReplyKeepsItsTextAndLosesShortSizeLines) {
  ScriptedServer server(Script::reply(
      "HTTP/1.1 200 OK\r\n"
      "Server: nginx/1.22.1\r\n"
      "Date: Sun, 13 Dec 2026 01:00:00 GMT\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Transfer-Encoding: chunked\r\n"
      "Connection: keep-alive\r\n"
      "\r\n"
      "2c\r\n"
      "<html><head><title>Docs</title></head><body>\r\n"
      "32\r\n"
      "<a href=\"/docs/intro.html\">Intro</a></body></html>\r\n"
      "0\r\n"
      "\r\n"));
  Fetch got = fetch(server.url("/docs/"));
  // The blank line takes the CR LF before the first size with it, so that
  // size stays joined to the last header; the later sizes go.
  EXPECT_EQ(got.text,
            "HTTP/1.1 200 OK\r\n"
            "Server: nginx/1.22.1\r\n"
            "Date: Sun, 13 Dec 2026 01:00:00 GMT\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Transfer-Encoding: chunked\r\n"
            "Connection: keep-alive2c\r\n"
            "<html><head><title>Docs</title></head><body>"
            "<a href=\"/docs/intro.html\">Intro</a></body></html>\r\n");
  EXPECT_EQ(got.result, static_cast<int>(got.text.size()));
}

TEST(HttpGet, ReplyWithoutLengthOrEndMarkerIsReadUntilTheWaitRunsOut) {
  // "</Html>" is none of the four end markers.
  std::string reply =
      "HTTP/1.1 200 OK\r\nServer: Apache/2.4.57 (Debian)\r\nConnection: Keep-Alive\r\n\r\n"
      "<Html><Body>first part of the page";
  ScriptedServer server(
      Script{}.then(reply).then(" and the rest</Body></Html>", milliseconds(100)).keep_open());
  auto start = Clock::now();
  Fetch got = fetch(server.url("/"), "", quick(400));
  EXPECT_GE(elapsed_ms(start), 400);
  EXPECT_EQ(got.text,
            "HTTP/1.1 200 OK\r\nServer: Apache/2.4.57 (Debian)\r\nConnection: Keep-Alive"
            "<Html><Body>first part of the page and the rest</Body></Html>");
}

TEST(HttpGet, NothingArrivingGivesZero) {
  ScriptedServer server(Script::silent());
  Fetch got = fetch(server.url("/"), "", quick(200));
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.why, FetchError::None);
  EXPECT_EQ(got.text, "");
}

TEST(HttpGet, PeerClosingAtOnceGivesZero) {
  ScriptedServer server(Script::reply(""));
  Fetch got = fetch(server.url("/"));
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.text, "");
}

TEST(HttpGet, ReplyLongerThanTheBufferIsCutBeforeTheFilter) {
  ScriptedServer server(Script::reply(
      "HTTP/1.1 200 OK\r\nAge: 0\r\nContent-Type: text/html\r\n\r\n<html><body>" +
      std::string(500, 'x') + "</body></html>"));
  // 17 + 8 + 25 + 2 bytes of headers, then "<ht".
  Fetch got = fetch(server.url("/"), "", quick(), 55);
  EXPECT_EQ(got.text, "HTTP/1.1 200 OKContent-Type: text/html<ht");
  EXPECT_EQ(got.result, 41);
}

TEST(HttpGet, FirstPieceShorterThanSevenBytesIsAllThatIsKept) {
  ScriptedServer server(
      Script{}.then("HTTP/").then("1.1 200 OK\r\n\r\n<html></html>", milliseconds(300)));
  Fetch got = fetch(server.url("/"));
  EXPECT_EQ(got.result, 5);
  EXPECT_EQ(got.text, "HTTP/");
}

TEST(HttpGet, ReplyThatIsNotHttpIsReturnedAsItsFirstPiece) {
  ScriptedServer server(Script{}
                            .then("SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n")
                            .then("Protocol mismatch.\n", milliseconds(300)));
  Fetch got = fetch(server.url("/"));
  EXPECT_EQ(got.text, "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n");
}

TEST(HttpGet, LowerCaseStatusLineIsHttp) {
  ScriptedServer server(Script::reply("http/1.0 404 Not Found\r\n\r\n"));
  EXPECT_EQ(fetch(server.url("/")).result, -1);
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

// ---- the read loop's decisions on text ----

ReadStep feed(ReadState& state, const std::string& reply, std::size_t upto, std::size_t len) {
  return read_step(state, std::string_view(reply).substr(0, upto), len);
}

TEST(ReadStep, StatusOfFirstPiece) {
  struct Case {
    const char* piece;
    ReadStep step;
    int status;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\n", ReadStep::Refused, 404},
      {"HTTP/1.1 500 Internal Server Error\r\n", ReadStep::Refused, 500},
      {"HTTP/1.1 400 Bad Request\r\n", ReadStep::Refused, 400},
      {"HTTP/1.1 399 Whatever\r\n", ReadStep::More, 399},
      {"HTTP/1.0 200 OK\r\n", ReadStep::More, 200},
      {"Http/1.1 301 Moved Permanently\r\n", ReadStep::More, 301},
      {"HTTP/1.1", ReadStep::More, 0},
      {"HTTP/2 200\r\n", ReadStep::Done, -1},
      {"<html>", ReadStep::Done, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    ReadState state;
    EXPECT_EQ(read_step(state, c.piece, kPageBufferLen), c.step);
    EXPECT_EQ(state.status, c.status);
  }
}

TEST(ReadStep, LengthHeaderSpellings) {
  for (const char* header : {"Content-Length: 5", "Content-length: 5", "content-length:5"}) {
    SCOPED_TRACE(header);
    std::string reply = std::string("HTTP/1.1 200 OK\r\n") + header + "\r\n\r\nabcde";
    ReadState state;
    EXPECT_EQ(read_step(state, reply, kPageBufferLen), ReadStep::Done);
    EXPECT_EQ(state.announced, 5);
  }
  ReadState other;
  EXPECT_EQ(read_step(other, "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 5\r\n\r\nabcde", kPageBufferLen),
            ReadStep::More);
  EXPECT_EQ(other.announced, -1);
}

TEST(ReadStep, EndMarkers) {
  for (const char* end : {"</html>", "</HTML>", "</body>", "</BODY>"}) {
    ReadState state;
    EXPECT_EQ(read_step(state, std::string("HTTP/1.1 200 OK\r\n\r\n<p>") + end, kPageBufferLen),
              ReadStep::Done)
        << end;
  }
  for (const char* end : {"</Html>", "</Body>", "</htm"}) {
    ReadState state;
    EXPECT_EQ(read_step(state, std::string("HTTP/1.1 200 OK\r\n\r\n<p>") + end, kPageBufferLen),
              ReadStep::More)
        << end;
  }
}

TEST(ReadStep, FullBufferEnds) {
  ReadState state;
  EXPECT_EQ(read_step(state, "HTTP/1.1 200 OK\r\n", 17), ReadStep::Done);
}

// The same reply cut at every point: the loop ends exactly when the whole
// body has arrived, also when a header or its number is cut.
TEST(ReadStep, LengthReplyCutAnywhereEndsWhenTheBodyIsComplete) {
  const std::string reply = nginx_ok("<p>Hello, world! No end marker in this body.</p>");
  // A first piece shorter than "HTTP/1." ends the read by itself.
  for (std::size_t cut = 7; cut < reply.size(); ++cut) {
    SCOPED_TRACE(cut);
    ReadState state;
    EXPECT_EQ(feed(state, reply, cut, kPageBufferLen), ReadStep::More);
    EXPECT_EQ(feed(state, reply, reply.size(), kPageBufferLen), ReadStep::Done);
  }
}

TEST(ReadStep, HeadersArrivingInRandomPiecesNeverEndTheReadEarly) {
  const std::string reply = nginx_ok(std::string(3000, 'y'));
  std::mt19937 random(20261213);
  for (int round = 0; round < 200; ++round) {
    ReadState state;
    std::size_t at = 0;
    ReadStep step = ReadStep::More;
    while (step == ReadStep::More && at < reply.size()) {
      at = std::min(reply.size(), std::max<std::size_t>(7, at + 1 + random() % 97));
      step = feed(state, reply, at, kPageBufferLen);
    }
    EXPECT_EQ(step, ReadStep::Done);
    EXPECT_EQ(at, reply.size());
  }
}

TEST(FindLocation, ValueOfTheHeaderBlock) {
  struct Case {
    const char* reply;
    bool found;
    const char* value;
  } cases[] = {
      {"HTTP/1.1 301 Moved\r\nLocation: http://h/b\r\n\r\n", true, "http://h/b"},
      {"HTTP/1.1 301 Moved\r\nLocation:/b\r\nServer: x\r\n\r\n", true, "/b"},
      {"HTTP/1.1 301 Moved\r\nLocation:    /b?x=1\r\n\r\nbody", true, "/b?x=1"},
      {"HTTP/1.1 301 Moved\r\nLocation: /b", false, ""},
      {"HTTP/1.1 301 Moved\r\nlocation: /b\r\n\r\n", false, ""},
      {"HTTP/1.1 200 OK\r\n\r\n<pre>\r\nLocation: /b\r\n</pre>", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    std::string value;
    EXPECT_EQ(find_location(c.reply, &value), c.found);
    EXPECT_EQ(value, c.value);
  }
}

// ---- the short-line filter ----

TEST(StripShortLines, Table) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"A\r\nB\r\n\r\nC", "A\r\nC"},
      {"x\r\nContent-Type: text/html\r\n\r\n<html>", "x\r\nContent-Type: text/html<html>"},
      {"no pairs at all\nonly LF\n", "no pairs at all\nonly LF\n"},
      {"a\r\n123456789\r\nb", "ab"},      // 9 characters: removed
      {"a\r\n1234567890\r\nb", "a\r\n1234567890\r\nb"},  // 10: kept
      {"a\r\n\r\n\r\nb", "a\r\nb"},       // the pair that moves to i is not examined
      {"a\r\nxy\rz\r\nb", "a\r\nxy\rz\r\nb"},  // the first CR is not followed by LF
      {"\r\n\r\n", ""},
      {"\r\n", "\r\n"},
      {"", ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string text = c.in;
    EXPECT_EQ(strip_short_lines(text), static_cast<int>(c.out.size()));
    EXPECT_EQ(text, c.out);
  }
}

// The removal walk step by step: erase in place, then advance by one.
std::string strip_by_erasing(std::string text) {
  std::size_t i = 0;
  while (i + 1 < text.size()) {
    if (text[i] == '\r' && text[i + 1] == '\n') {
      std::size_t cr = text.find('\r', i + 2);
      if (cr != std::string::npos && cr + 1 < text.size() && text[cr + 1] == '\n' &&
          cr - (i + 2) < 10) {
        text.erase(i, cr + 2 - i);
      }
    }
    ++i;
  }
  return text;
}

TEST(StripShortLines, OnePassAgreesWithTheRemovalWalk) {
  std::mt19937 random(1213);
  // Mostly letters, so that lines of 10 or more characters occur too.
  const char alphabet[] = "\r\r\n\nabcdefghijkl";
  for (int round = 0; round < 5000; ++round) {
    std::string text(random() % 120, ' ');
    for (char& c : text) c = alphabet[random() % (sizeof alphabet - 1)];
    std::string stripped = text;
    strip_short_lines(stripped);
    ASSERT_EQ(stripped, strip_by_erasing(text)) << testing::PrintToString(text);
  }
}

TEST(StripShortLines, WorksOnTheFirstNBytesAndTerminates) {
  char text[] = "A\r\nB\r\n\r\nC and more";
  EXPECT_EQ(strip_short_lines(text, 9), 4);
  EXPECT_STREQ(text, "A\r\nC");
}

}  // namespace
}  // namespace cartolane

// One exchange over plain http: the Fetcher against the scripted server.
#include "net/fetch.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/crawl_state.hpp"
#include "support/home.hpp"
#include "tests/scripted_server.hpp"

namespace cartolane {
namespace {

using testkit::nginx_chunked;
using testkit::nginx_not_found;
using testkit::nginx_ok;
using testkit::nginx_redirect;
using testkit::Script;
using testkit::ScriptedServer;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kOneMegabyte = 1024 * 1024;
// A wait long enough that sitting it out is told apart from any delay of a
// loaded machine under a sanitizer: a test that must not sit it out takes
// less than half of it.
constexpr int kLongWaitMs = 60000;

TransportOptions quick(int recv_wait_ms = 3000) {
  TransportOptions options;
  options.limits.connect_seconds = 2;
  options.limits.recv_wait_ms = recv_wait_ms;
  options.limits.pause_ms = 0;
  return options;
}

// "major.minor.build" of the project version.
std::string version_text() {
  return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." + std::to_string(kVersionBuild);
}

long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

// gzip (RFC 1952) or zlib (RFC 1950) or raw deflate (RFC 1951) of text.
enum class Wrap { Gzip, Zlib, Raw };
std::string compress(std::string_view text, Wrap wrap) {
  z_stream z{};
  const int bits = wrap == Wrap::Gzip ? 15 + 16 : wrap == Wrap::Zlib ? 15 : -15;
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A 200 reply as nginx's gzip filter sends it: chunked, compressed.
std::string nginx_gzipped(std::string_view body) {
  const std::string packed = compress(body, Wrap::Gzip);
  std::string text =
      "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nDate: Sun, 13 Dec 2026 01:00:00 GMT\r\n"
      "Content-Type: text/html\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n"
      "Content-Encoding: gzip\r\n\r\n";
  char size[24];
  std::snprintf(size, sizeof size, "%zx\r\n", packed.size());
  text += size;
  text += packed;
  text += "\r\n0\r\n\r\n";
  return text;
}

struct Got {
  FetchError error = FetchError::None;
  Response reply;
  std::string message;
};

Got ask(Fetcher& fetcher, const std::string& url, Method method = Method::Get,
             std::size_t max_body = kOneMegabyte) {
  Got got;
  const FetchStatus status = fetcher.exchange(url, method, "", max_body, got.reply);
  got.error = status.code();
  got.message = status.message();
  return got;
}

// ---- one exchange ----

TEST(Exchange, AnyStatusIsAnAnswer) {
  ScriptedServer server;
  server.route("/a", Script::reply(nginx_ok("<html>a</html>")));
  server.route("/r", Script::reply(nginx_redirect(302, "/b?x=1#top")));
  Fetcher fetcher(quick());
  Got ok = ask(fetcher, server.url("/a"));
  ASSERT_EQ(ok.error, FetchError::None) << ok.message;
  EXPECT_EQ(ok.reply.status, 200);
  EXPECT_EQ(ok.reply.body, "<html>a</html>");
  EXPECT_EQ(ok.reply.content_type, "text/html");
  EXPECT_EQ(ok.reply.last_modified, "Fri, 11 Dec 2026 08:14:02 GMT");
  EXPECT_FALSE(ok.reply.body_cut);

  Got missing = ask(fetcher, server.url("/none"));
  ASSERT_EQ(missing.error, FetchError::None);
  EXPECT_EQ(missing.reply.status, 404);
  EXPECT_NE(missing.reply.body.find("404 Not Found"), std::string::npos);

  // Not followed; made absolute against the request, fragment dropped.
  Got moved = ask(fetcher, server.url("/r"));
  ASSERT_EQ(moved.error, FetchError::None);
  EXPECT_EQ(moved.reply.status, 302);
  EXPECT_EQ(moved.reply.location, server.url("/b?x=1"));
  EXPECT_EQ(server.request_count(), 3u);
}

TEST(Exchange, UnusableLocationIsKeptApartAsSent) {
  ScriptedServer server(Script::reply(nginx_redirect(301, "mailto:someone@localhost")));
  Fetcher fetcher(quick());
  Got got = ask(fetcher, server.url("/"));
  ASSERT_EQ(got.error, FetchError::None);
  EXPECT_EQ(got.reply.status, 301);
  EXPECT_EQ(got.reply.location, "");
  EXPECT_EQ(got.reply.bad_location, "mailto:someone@localhost");
}

TEST(Exchange, HeadHasNoBodyWhateverContentLengthSays) {
  ScriptedServer server(Script{}
                            .then("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5000\r\n"
                                  "X-Robots-Tag: noindex\r\nX-Robots-Tag: nofollow\r\n"
                                  "Link: <http://127.0.0.1/c>; rel=\"canonical\"\r\n\r\n")
                            .keep_open());
  Fetcher fetcher(quick(kLongWaitMs));
  const auto start = Clock::now();
  Got got = ask(fetcher, server.url("/p"), Method::Head);
  EXPECT_LT(elapsed_ms(start), kLongWaitMs / 2);
  ASSERT_EQ(got.error, FetchError::None) << got.message;
  EXPECT_EQ(got.reply.status, 200);
  EXPECT_EQ(got.reply.body, "");
  EXPECT_EQ(got.reply.x_robots_tag, "noindex, nofollow");
  EXPECT_EQ(got.reply.link, "<http://127.0.0.1/c>; rel=\"canonical\"");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(server.requests()[0].text.starts_with("HEAD /p HTTP/1.1\r\n"));
}

TEST(Exchange, RefusedAddressesNeverConnect) {
  ScriptedServer server;
  Fetcher fetcher(quick());
  const std::string port = std::to_string(server.port());
  for (const std::string& url : std::vector<std::string>{"ftp://127.0.0.1:" + port + "/", "http://127.0.0.1:0/", "http://127.0.0.1:65536/",
                                "http://127.0.0.1:99999999999/", "http://127.0.0.1:" + port + "x/",
                                "http://user:pass@127.0.0.1:" + port + "/", "127.0.0.1:" + port + "/"}) {
    SCOPED_TRACE(url);
    Got got = ask(fetcher, url);
    EXPECT_EQ(got.error, FetchError::BadAddress);
    EXPECT_FALSE(got.message.empty());
  }
  Response reply;
  EXPECT_EQ(fetcher.exchange(server.url("/"), Method::Get, "http://h/\r\nX-Injected: 1", kOneMegabyte, reply).code(),
            FetchError::BadAddress);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(Exchange, ConnectFailuresSayWhy) {
  Fetcher fetcher(quick());
  Got refused = ask(fetcher, "http://127.0.0.1:" + std::to_string(testkit::refused_port()) + "/");
  EXPECT_EQ(refused.error, FetchError::Connect);
  EXPECT_EQ(refused.message, "connection refused");
  Got unknown = ask(fetcher, "http://nowhere.invalid/");
  EXPECT_EQ(unknown.error, FetchError::Connect);
  EXPECT_EQ(unknown.message, "cannot resolve host");
}

TEST(Exchange, BodyIsCutAtMaxBodyAndTheConnectionDropped) {
  ScriptedServer server(Script::reply(nginx_ok(std::string(5000, 'x'))).and_next());
  Fetcher fetcher(quick());
  Got cut = ask(fetcher, server.url("/"), Method::Get, 1000);
  ASSERT_EQ(cut.error, FetchError::None);
  EXPECT_EQ(cut.reply.body, std::string(1000, 'x'));
  EXPECT_TRUE(cut.reply.body_cut);
  Got at_cap = ask(fetcher, server.url("/"), Method::Get, 5000);
  ASSERT_EQ(at_cap.error, FetchError::None);
  EXPECT_EQ(at_cap.reply.body.size(), 5000u);
  EXPECT_FALSE(at_cap.reply.body_cut);
  EXPECT_EQ(fetcher.connections_opened(), 2u);
}

// ---- framing, split at every byte ----

// Each reply in two pieces cut at every byte: the decoded body and the
// end of the reply come out the same.
TEST(Exchange, ChunkedAndGzipRepliesSplitAtEveryByte) {
  const std::string page = "<html><head><title>Docs</title></head><body><a href=\"/docs/intro.html\">"
                           "Intro</a></body></html>";
  const std::vector<std::string> replies = {
      nginx_chunked({page.substr(0, 40), page.substr(40)}),
      nginx_gzipped(page),
  };
  for (const std::string& reply : replies) {
    ScriptedServer server;
    Fetcher fetcher(quick());
    for (std::size_t cut = 1; cut < reply.size(); ++cut) {
      server.enqueue(Script{}.then(reply.substr(0, cut)).then(reply.substr(cut), milliseconds(1)).keep_open());
      Got got = ask(fetcher, server.url("/"));
      ASSERT_EQ(got.error, FetchError::None) << "cut " << cut << ": " << got.message;
      ASSERT_EQ(got.reply.body, page) << "cut " << cut;
      // Held open by the server: only the framing can have ended the read.
      fetcher.close();
    }
  }
}

// ---- compressed replies ----

TEST(Exchange, GzipAndBothDeflateFormsAreDecoded) {
  const std::string page = "<html>" + std::string(3000, 'p') + "</html>";
  struct Case {
    const char* coding;
    Wrap wrap;
  } cases[] = {{"gzip", Wrap::Gzip}, {"x-gzip", Wrap::Gzip}, {"deflate", Wrap::Zlib}, {"deflate", Wrap::Raw}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coding);
    const std::string packed = compress(page, c.wrap);
    ScriptedServer server(Script::reply("HTTP/1.1 200 OK\r\nContent-Encoding: " + std::string(c.coding) +
                                        "\r\nContent-Length: " + std::to_string(packed.size()) + "\r\n\r\n" +
                                        packed));
    Fetcher fetcher(quick());
    Got got = ask(fetcher, server.url("/"));
    ASSERT_EQ(got.error, FetchError::None) << got.message;
    EXPECT_EQ(got.reply.body, page);
  }
}

TEST(Exchange, CorruptCompressedBodyFailsWithAMessage) {
  std::string packed = compress("<html>" + std::string(3000, 'p') + "</html>", Wrap::Gzip);
  packed[packed.size() / 2] ^= 0x55;
  packed[packed.size() / 2 + 1] ^= 0x55;
  ScriptedServer server(Script::reply("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                      std::to_string(packed.size()) + "\r\n\r\n" + packed));
  Fetcher fetcher(quick());
  Got got = ask(fetcher, server.url("/"));
  EXPECT_EQ(got.error, FetchError::BadReply);
  EXPECT_NE(got.message.find("compressed"), std::string::npos) << got.message;
}

// 64 MB of zeros in about 64 KB of gzip: cut at the page limit, and never
// inflated past 32 MB however much the caller would take.
TEST(Exchange, GzipBombIsCut) {
  const std::string bomb = compress(std::string(64 * kOneMegabyte, '\0'), Wrap::Gzip);
  ASSERT_LT(bomb.size(), 100u * 1024);
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                            std::to_string(bomb.size()) + "\r\n\r\n" + bomb;
  ScriptedServer server(Script::reply(reply));
  Fetcher fetcher(quick());
  Got page = ask(fetcher, server.url("/"));
  ASSERT_EQ(page.error, FetchError::None) << page.message;
  EXPECT_EQ(page.reply.body.size(), kOneMegabyte);
  EXPECT_TRUE(page.reply.body_cut);

  Got unbounded = ask(fetcher, server.url("/"), Method::Get, std::string::npos);
  ASSERT_EQ(unbounded.error, FetchError::None) << unbounded.message;
  EXPECT_EQ(unbounded.reply.body.size(), kInflateMax);
  EXPECT_TRUE(unbounded.reply.body_cut);
}

// ---- kept-alive connections ----

TEST(Exchange, KeptConnectionCarriesTheNextRequestToTheSameOrigin) {
  ScriptedServer server(Script::reply(nginx_ok("<html>page</html>")).and_next());
  Fetcher fetcher(quick());
  for (int i = 0; i < 5; ++i) {
    Got got = ask(fetcher, server.url("/p" + std::to_string(i)));
    ASSERT_EQ(got.error, FetchError::None) << got.message;
    EXPECT_EQ(got.reply.body, "<html>page</html>");
  }
  EXPECT_EQ(fetcher.connections_opened(), 1u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) EXPECT_EQ(r.connection, 1);
}

TEST(Exchange, ConnectionIsNotKeptWhenTheReplySaysCloseOrHasNoFraming) {
  // The server would go on serving the connection, or (for the reply read
  // to the close) has closed it.
  const std::vector<Script> replies = {
      Script::reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok").and_next(),
      Script::reply("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok").and_next(),
      Script::reply("HTTP/1.1 200 OK\r\n\r\nok"),
  };
  for (const Script& reply : replies) {
    SCOPED_TRACE(reply.pieces[0].bytes);
    ScriptedServer server(reply);
    Fetcher fetcher(quick());
    ASSERT_EQ(ask(fetcher, server.url("/")).error, FetchError::None);
    ASSERT_EQ(ask(fetcher, server.url("/")).error, FetchError::None);
    EXPECT_EQ(fetcher.connections_opened(), 2u);
  }
}

TEST(Exchange, AnotherOriginOpensAnotherConnection) {
  ScriptedServer one(Script::reply(nginx_ok("one")).and_next());
  ScriptedServer two(Script::reply(nginx_ok("two")).and_next());
  Fetcher fetcher(quick());
  EXPECT_EQ(ask(fetcher, one.url("/")).reply.body, "one");
  EXPECT_EQ(ask(fetcher, two.url("/")).reply.body, "two");
  EXPECT_EQ(ask(fetcher, one.url("/")).reply.body, "one");
  EXPECT_EQ(fetcher.connections_opened(), 3u);
}

// The server closes the kept connection when the second request arrives
// (as one whose idle time-out struck just then): the request goes again
// over a new connection, and the caller sees only the answer.
TEST(Exchange, KeptConnectionClosedByTheServerIsReopenedOnce) {
  ScriptedServer server;
  server.enqueue(Script::reply(nginx_ok("first")).and_next());
  server.enqueue(Script::reply(""));  // reads the second request, closes
  server.enqueue(Script::reply(nginx_ok("second")));
  Fetcher fetcher(quick());
  Got first = ask(fetcher, server.url("/1"));
  ASSERT_EQ(first.error, FetchError::None);
  Got second = ask(fetcher, server.url("/2"));
  ASSERT_EQ(second.error, FetchError::None) << second.message;
  EXPECT_EQ(second.reply.body, "second");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].path, "/2");
  EXPECT_EQ(requests[1].connection, 1);
  EXPECT_EQ(requests[2].path, "/2");
  EXPECT_EQ(requests[2].connection, 2);
}

// Closed while idle: found before the request goes out.
TEST(Exchange, KeptConnectionClosedWhileIdleIsNotUsed) {
  ScriptedServer server(Script::reply(nginx_ok("page")));  // says keep-alive, then closes
  Fetcher fetcher(quick());
  ASSERT_EQ(ask(fetcher, server.url("/1")).error, FetchError::None);
  std::this_thread::sleep_for(milliseconds(100));
  Got second = ask(fetcher, server.url("/2"));
  ASSERT_EQ(second.error, FetchError::None) << second.message;
  EXPECT_EQ(second.reply.body, "page");
  EXPECT_EQ(server.request_count(), 2u);
}

// A fresh connection that gives nothing is not tried again.
TEST(Exchange, NewConnectionThatClosesAtOnceFailsWithoutRetry) {
  ScriptedServer server(Script::reply(""));
  Fetcher fetcher(quick());
  Got got = ask(fetcher, server.url("/"));
  EXPECT_EQ(got.error, FetchError::NoReply);
  EXPECT_EQ(got.message, "the server closed the connection without a reply");
  EXPECT_EQ(server.request_count(), 1u);
}

// ---- time ----

// One byte every 50 ms keeps every per-read wait short; the whole reply
// still has to end within the deadline (here 1 s instead of 120 s).
TEST(Exchange, TrickledReplyIsDroppedAtTheDeadline) {
  Script trickle;
  trickle.then("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
  for (int i = 0; i < 100; ++i) trickle.then("x", milliseconds(50));
  ScriptedServer server(trickle.keep_open());
  TransportOptions options = quick(500);
  options.deadline_seconds = 1;
  Fetcher fetcher(options);
  const auto start = Clock::now();
  Got got = ask(fetcher, server.url("/"));
  EXPECT_EQ(got.error, FetchError::Deadline);
  EXPECT_EQ(got.message, "no complete reply within 1 s");
  EXPECT_GE(elapsed_ms(start), 950);
}

TEST(Exchange, SilenceWithinAReplyFailsAfterTheWait) {
  ScriptedServer server(Script{}.then("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc").keep_open());
  Fetcher fetcher(quick(300));
  Got got = ask(fetcher, server.url("/"));
  EXPECT_EQ(got.error, FetchError::Receive);
  EXPECT_EQ(got.message, "no data for 300 ms");
}

class AliveGuard {
 public:
  explicit AliveGuard(int value) { crawl_state().alive.store(value); }
  ~AliveGuard() { crawl_state().alive.store(1); }
};

TEST(Exchange, ClosingProgramFailsWithoutSending) {
  ScriptedServer server(Script::reply(nginx_ok("x")));
  AliveGuard closing(0);
  Fetcher fetcher(quick());
  Got got = ask(fetcher, server.url("/"));
  EXPECT_EQ(got.error, FetchError::Closing);
}

// ---- options ----

TEST(UserAgent, NamesTheProgramItsVersionAndHomePage) {
  EXPECT_EQ(default_user_agent(), "Cartolane/" + version_text() + " (+" CARTOLANE_HOME_PAGE_URL ")");
  ScriptedServer server(Script::reply(nginx_ok("x")));
  TransportOptions options = quick();
  options.user_agent = "Probe/3 (+http://localhost/)";
  Fetcher fetcher(options);
  ASSERT_EQ(ask(fetcher, server.url("/")).error, FetchError::None);
  EXPECT_NE(server.requests()[0].text.find("\r\nUser-Agent: Probe/3 (+http://localhost/)\r\n"), std::string::npos);
}

}  // namespace
}  // namespace cartolane

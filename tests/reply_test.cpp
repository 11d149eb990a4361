// One reply read exactly. The reply reader on text, fed whole,
// cut at every byte and in random pieces; replies as nginx writes them.
#include "net/reply.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "tests/scripted_server.hpp"

namespace cartolane {
namespace {

using testkit::nginx_chunked;
using testkit::nginx_ok;

// Default body limit handed to the parser by read(): 1024 × 1024 = 1,048,576 bytes. That is far
// above every body sent here, so only tests that pass their own max_body see a body cut.
constexpr std::size_t kPage = 1024 * 1024;

// Builds a gzip stream in one call. windowBits 15 + 16 asks zlib for the gzip wrapper rather than
// a zlib or raw deflate stream. Failures are non-fatal EXPECTs, so a broken compressor still
// returns a string and the test goes on to report what the parser made of it.
std::string gzip_of(std::string_view text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound is the worst-case output size, so the single deflate(Z_FINISH) below can finish
  // the stream instead of stopping for lack of room.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  // zlib declares next_in non-const, but deflate only reads from it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Keeps only the bytes deflate wrote; the rest of the bound-sized buffer is zero padding.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// What one parse left behind. state starts as More, so a read with no pieces and no close reports
// More.
struct Read {
  ReplyState state = ReplyState::More;
  Response reply;
  std::string error;
  bool reusable = false;
};

// Feeds the pieces in turn, then the close when close is true.
Read read(const std::vector<std::string_view>& pieces, Method method = Method::Get, std::size_t max_body = kPage,
          bool close = false) {
  // The parser writes into out.reply as it goes, so status and headers are still visible after a
  // Failed state. Each feed overwrites the state, so only the result of the last piece or of
  // finish() is kept.
  Read out;
  ReplyParser parser(method, max_body, out.reply);
  // Pieces keep being fed after Done. Even an empty piece, such as the tail at a cut equal to the
  // reply size, replaces the state with that feed's answer.
  for (std::string_view piece : pieces) out.state = parser.feed(piece);
  // finish() stands for the server closing the connection, the only end a reply without framing
  // has.
  if (close) out.state = parser.finish();
  out.error = parser.error();
  // Reusability is asked only after every byte has been fed, so extra bytes past the body are
  // counted.
  out.reusable = parser.reusable();
  return out;
}

// One-byte pieces put a boundary at every position: inside the status line, between CR and LF,
// inside chunk sizes and inside gzip data.
Read read_bytewise(std::string_view text, Method method = Method::Get) {
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < text.size(); ++i) pieces.push_back(text.substr(i, 1));
  return read(pieces, method);
}

// ---- framing ----

TEST(ReplyParser, ContentLengthReplyCutAnywhereEndsExactlyAtItsEnd) {
  // The body has no closing marker of its own, so only Content-Length can tell the parser where it
  // stops.
  const std::string body = "<p>Hello, world! No end marker in this body.</p>";
  const std::string reply = nginx_ok(body);
  // cut runs from 0 to the full size inclusive. Cut 0 sends an empty first piece and cut == size
  // an empty second one, and both must still end in Done.
  for (std::size_t cut = 0; cut <= reply.size(); ++cut) {
    SCOPED_TRACE(cut);
    Read got = read({std::string_view(reply).substr(0, cut), std::string_view(reply).substr(cut)});
    ASSERT_EQ(got.state, ReplyState::Done);
    EXPECT_EQ(got.reply.body, body);
    EXPECT_EQ(got.reply.status, 200);
    EXPECT_TRUE(got.reusable);
    // Only a strict prefix is incomplete. Feeding the whole reply as the single piece must not be
    // checked for More.
    if (cut < reply.size()) {
      Read partial = read({std::string_view(reply).substr(0, cut)});
      EXPECT_EQ(partial.state, ReplyState::More);
    }
  }
  Read bytewise = read_bytewise(reply);
  EXPECT_EQ(bytewise.reply.body, body);
  // head holds the status line and header fields through the blank line: everything before the
  // body.
  EXPECT_EQ(bytewise.reply.head, reply.substr(0, reply.size() - body.size()));
}

// RFC 9112 7.1: sizes in hex, extensions after ";", trailer fields after
// the last chunk.
TEST(ReplyParser, ChunkedReplyIsDecodedWhateverTheCuts) {
  // Chunk sizes are hex: 1A = 26 letters and a = 10 digits, giving the 36-byte expected body. The
  // ";name=value" extension and the X-Trailer field must be skipped, not added to the body.
  const std::string reply =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/html\r\n\r\n"
      "1A\r\nabcdefghijklmnopqrstuvwxyz\r\n"
      "a;name=value\r\n0123456789\r\n"
      "0\r\nX-Trailer: 1\r\n\r\n";
  const std::string expected = "abcdefghijklmnopqrstuvwxyz0123456789";
  Read bytewise = read_bytewise(reply);
  ASSERT_EQ(bytewise.state, ReplyState::Done) << bytewise.error;
  EXPECT_EQ(bytewise.reply.body, expected);
  EXPECT_TRUE(bytewise.reusable);
  // A fixed seed makes the 300 random splittings the same on every run, so a failure can be
  // replayed.
  std::mt19937 random(20261213);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < reply.size();) {
      // random() % 23 yields 0..22, so pieces are 1 to 23 bytes, clipped to what is left of the
      // reply.
      const std::size_t n = std::min<std::size_t>(reply.size() - at, 1 + random() % 23);
      pieces.push_back(std::string_view(reply).substr(at, n));
      at += n;
    }
    Read got = read(pieces);
    ASSERT_EQ(got.state, ReplyState::Done);
    ASSERT_EQ(got.reply.body, expected);
  }
}

TEST(ReplyParser, NginxChunkedReplyMatchesItsChunks) {
  const std::vector<std::string> chunks = {std::string(5000, 'a'), "b", std::string(300, 'c')};
  // The 5000-byte chunk needs a multi-digit hex size, and the 1-byte chunk sits between larger
  // ones; the body must be their plain concatenation.
  Read got = read({nginx_chunked(chunks)});
  ASSERT_EQ(got.state, ReplyState::Done);
  EXPECT_EQ(got.reply.body, chunks[0] + chunks[1] + chunks[2]);
}

TEST(ReplyParser, ReplyWithoutFramingEndsAtTheClose) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>to the close";
  // Neither Content-Length nor chunked is present, so the body runs to the close; without finish()
  // the parser can only ask for more.
  Read open = read({reply});
  EXPECT_EQ(open.state, ReplyState::More);
  Read closed = read({reply}, Method::Get, kPage, true);
  ASSERT_EQ(closed.state, ReplyState::Done);
  EXPECT_EQ(closed.reply.body, "<html>to the close");
  // A reply that ended only because the connection closed leaves no connection to reuse.
  EXPECT_FALSE(closed.reusable);
}

// A check of the last level reads a page whole but not a file: the file's
// connection is given up rather than its body downloaded.
TEST(ReplyParser, GetIfHtmlReadsOnlyAnHtmlBody) {
  struct Case {
    const char* reply;
    const char* body;
    bool reusable;
  };
  // With GetIfHtml the body is read only when Content-Type is HTML or missing. Otherwise the
  // parser is Done right after the head with an empty body, and the connection is not reusable
  // because the body is left unread. Content-Length 0 is the exception: nothing is left on the
  // wire, so the connection stays reusable.
  for (const Case& c : {
           Case{"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 6\r\n\r\n<html>", "<html>", true},
           Case{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n<html>", "<html>", true},  // no type: read as HTML
           Case{"HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 900000\r\n\r\n%PDF", "", false},
           Case{"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd", "", false},
           Case{"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 0\r\n\r\n", "", true},
           // Nothing of the body is read, so a coding this program cannot read does not matter.
           Case{"HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Encoding: br\r\n\r\n", "", false},
       }) {
    SCOPED_TRACE(c.reply);
    const Read got = read({c.reply}, Method::GetIfHtml);
    EXPECT_EQ(got.state, ReplyState::Done);
    EXPECT_EQ(got.reply.status, 200);
    EXPECT_EQ(got.reply.body, c.body);
    EXPECT_EQ(got.reusable, c.reusable);
  }
}

TEST(ReplyParser, NoBodyForHeadAndForStatusesThatHaveNone) {
  // For HEAD, Content-Length describes the body a GET would get; no body bytes follow, so the
  // reply is Done and reusable with the length ignored.
  const std::string with_length = "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n";
  Read head = read({with_length}, Method::Head);
  EXPECT_EQ(head.state, ReplyState::Done);
  EXPECT_TRUE(head.reusable);
  // 204 and 304 carry no body even when they declare Content-Length 12. The 404 has a declared
  // length of 0. All three end at the blank line.
  for (const char* reply : {"HTTP/1.1 204 No Content\r\n\r\n", "HTTP/1.1 304 Not Modified\r\nContent-Length: 12\r\n\r\n",
                            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}) {
    SCOPED_TRACE(reply);
    Read got = read({reply});
    EXPECT_EQ(got.state, ReplyState::Done);
    EXPECT_EQ(got.reply.body, "");
    EXPECT_TRUE(got.reusable);
  }
}

TEST(ReplyParser, InterimRepliesArePassedOver) {
  // Fed a byte at a time, 100 and 103 are read and dropped. Their headers, such as the Link of the
  // 103, are not kept, and head holds only the final 200.
  Read got = read_bytewise(
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  ASSERT_EQ(got.state, ReplyState::Done);
  EXPECT_EQ(got.reply.status, 200);
  EXPECT_EQ(got.reply.body, "ok");
  EXPECT_EQ(got.reply.link, "");
  EXPECT_EQ(got.reply.head, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
  // 101 hands the connection to another protocol, so the parser cannot go on and reports Failed
  // rather than passing it over like the other 1xx replies.
  EXPECT_EQ(read({"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n"}).state, ReplyState::Failed);
}

// Connection tokens match case-insensitively and anywhere in a list. HTTP/1.0 is not reused even
// with keep-alive. Bytes after the body make reuse unsafe. When both Content-Length and chunked
// are sent, in either order, the body is read as chunked and the connection is not reused; chunked
// alone keeps it.
TEST(ReplyParser, WhenTheConnectionCanCarryAnotherRequest) {
  struct Case {
    const char* reply;
    bool reusable;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: Close\r\n\r\nok", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: TE, close\r\n\r\nok", false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", false},  // bytes nobody asked for
      // RFC 9112 6.3 item 3: read as chunked, and the connection closed after it.
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 9\r\n\r\n2\r\nok\r\n0\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Read got = read({c.reply});
    EXPECT_EQ(got.state, ReplyState::Done);
    EXPECT_EQ(got.reply.body, "ok");
    EXPECT_EQ(got.reusable, c.reusable);
  }
}

// The expected state is More because every one of these heads ends without framing, so a body to
// the close may follow. The status is parsed anyway. Failed lines leave status at 0: HTTP/2, a
// two- or four-digit code, and a non-HTTP greeting or an HTML line.
TEST(ReplyParser, StatusLines) {
  struct Case {
    const char* line;
    ReplyState state;
    int status;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", ReplyState::More, 200},
      {"HTTP/1.0 404 Not Found\r\n\r\n", ReplyState::More, 404},
      {"http/1.1 301 Moved Permanently\r\n\r\n", ReplyState::More, 301},
      {"HTTP/1.1 500\r\n\r\n", ReplyState::More, 500},
      {"\r\nHTTP/1.1 200 OK\r\n\r\n", ReplyState::More, 200},
      {"HTTP/1.1 200 OK\n\n", ReplyState::More, 200},  // bare LF line ends
      {"HTTP/2 200\r\n\r\n", ReplyState::Failed, 0},
      {"HTTP/1.1 20 OK\r\n\r\n", ReplyState::Failed, 0},
      {"HTTP/1.1 2000 OK\r\n\r\n", ReplyState::Failed, 0},
      {"SSH-2.0-OpenSSH_9.2p1\r\n", ReplyState::Failed, 0},
      {"<html>\n", ReplyState::Failed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Read got = read({c.line});
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(got.reply.status, c.status);
  }
  // The same head with a close is a complete reply with an empty body.
  EXPECT_EQ(read({"HTTP/1.1 200 OK\r\n\r\n"}, Method::Get, kPage, true).state, ReplyState::Done);
}

TEST(ReplyParser, HeadersThatAreKept) {
  // Header names match case-insensitively. For a repeated Location the first value wins, with
  // surrounding blanks trimmed. Repeated X-Robots-Tag fields are joined with ", ", and the folded
  // continuation line is joined into its field, which gives "noindex, nofollow, noarchive".
  Read got = read({"HTTP/1.1 301 Moved Permanently\r\nlocation:  /b?x=1 \r\nLOCATION: /second\r\n"
                   "Content-Type: text/html; charset=GBK\r\nLast-Modified: Fri, 11 Dec 2026 08:14:02 GMT\r\n"
                   "X-Robots-Tag: noindex\r\nx-robots-tag: nofollow,\r\n  noarchive\r\n"
                   "Link: <http://h/a>; rel=\"canonical\"\r\nContent-Length: 0\r\n\r\n"});
  ASSERT_EQ(got.state, ReplyState::Done);
  EXPECT_EQ(got.reply.location, "/b?x=1");
  EXPECT_EQ(got.reply.content_type, "text/html; charset=GBK");
  EXPECT_EQ(got.reply.last_modified, "Fri, 11 Dec 2026 08:14:02 GMT");
  EXPECT_EQ(got.reply.x_robots_tag, "noindex, nofollow, noarchive");
  EXPECT_EQ(got.reply.link, "<http://h/a>; rel=\"canonical\"");
  std::string value;
  // find_header searches the raw head case-insensitively and returns the first Location, trimmed,
  // the same value as reply.location.
  EXPECT_TRUE(find_header(got.reply.head, "Location", &value));
  EXPECT_EQ(value, "/b?x=1");
  EXPECT_FALSE(find_header(got.reply.head, "Server", &value));
}

TEST(ReplyParser, UnreadableRepliesFailWithAReason) {
  // The value alone is kReplyHeadMax bytes, so this head is longer than the limit whatever else it
  // holds.
  const std::string big_header = "X-Big: " + std::string(kReplyHeadMax, 'b') + "\r\n";
  struct Case {
    std::string reply;
    const char* reason;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", "two different Content-Length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n", "bad Content-Length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", "bad Content-Length"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "bad chunk size"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1234567890abcdef0\r\n", "bad chunk size"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n", "a chunk does not end"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "transfer coding"},
      {"HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n\r\n", "\"br\", which was not asked for"},
      {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\nabcd", "corrupt compressed body"},
      {"HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n", "without a colon"},
      // RFC 9112 5.1: no whitespace between the field name and the colon.
      {"HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\nhello", "a blank before the colon"},
      {"HTTP/1.1 200 OK\r\nLocation\t: /x\r\nContent-Length: 0\r\n\r\n", "a blank before the colon"},
      {"HTTP/1.1 200 OK\r\n" + big_header + "\r\n", "header block is longer than 64 KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 120));
    Read got = read({c.reply});
    EXPECT_EQ(got.state, ReplyState::Failed);
    EXPECT_NE(got.error.find(c.reason), std::string::npos) << got.error;
  }
}

// at_limit is built so that the head, counted through the final blank line, is exactly
// kReplyHeadMax bytes; the limit includes that closing CRLF CRLF.
TEST(ReplyParser, HeaderBlockUpToTheLimitIsRead) {
  const std::string start = "HTTP/1.1 200 OK\r\nX-Big: ";
  const std::string end = "\r\nContent-Length: 2\r\n\r\n";
  const std::string at_limit = start + std::string(kReplyHeadMax - start.size() - end.size(), 'b') + end;
  ASSERT_EQ(at_limit.size(), kReplyHeadMax);
  Read fits = read({at_limit + "ok"});
  EXPECT_EQ(fits.state, ReplyState::Done) << fits.error;
  EXPECT_EQ(fits.reply.body, "ok");
  // One extra 'b' at the start of the value makes the head kReplyHeadMax + 1 bytes, the smallest
  // size that must fail.
  const std::string one_past = start + "b" + at_limit.substr(start.size());
  EXPECT_EQ(read({one_past + "ok"}).state, ReplyState::Failed);
}

TEST(ReplyParser, CloseBeforeTheEndFails) {
  // A close with nothing read has its own message, distinct from a reply that stops midway.
  EXPECT_EQ(read({""}, Method::Get, kPage, true).error, "the server closed the connection without a reply");
  EXPECT_EQ(read({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, Method::Get, kPage, true).error,
            "the reply ends early");
  EXPECT_EQ(read({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"}, Method::Get, kPage, true).error,
            "the reply ends early");
  const std::string packed = gzip_of("<html>whole page</html>");
  // The body has no framing, so it ends at the close. Dropping the last 6 bytes cuts into the gzip
  // trailer, and the decoder, not the framing, reports the early end.
  const std::string cut = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + packed.substr(0, packed.size() - 6);
  EXPECT_EQ(read({cut}, Method::Get, kPage, true).error, "the compressed body ends early");
}

// ---- the page limit ----

TEST(ReplyParser, BodyIsCutAtMaxBodyAndNotOnePastIt) {
  // The limit applies to the decoded body. For the gzip case Content-Length is the compressed
  // size, while max_body 100 versus 99 is measured on the 100 decoded bytes.
  const std::string body(100, 'x');
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    const std::string sent = compressed ? gzip_of(body) : body;
    const std::string reply = "HTTP/1.1 200 OK\r\n" + std::string(compressed ? "Content-Encoding: gzip\r\n" : "") +
                              "Content-Length: " + std::to_string(sent.size()) + "\r\n\r\n" + sent;
    // A byte-at-a-time read at the default kPage limit, checked against the whole body below.
    Read at_limit = read_bytewise(reply);
    Read fits = read({reply}, Method::Get, 100);
    ASSERT_EQ(fits.state, ReplyState::Done);
    EXPECT_EQ(fits.reply.body, body);
    EXPECT_FALSE(fits.reply.body_cut);
    EXPECT_TRUE(fits.reusable);
    // With 99 the body stops at 99 bytes and body_cut is set. Bytes are still unread on the wire,
    // so the connection is not reusable, yet the state is Done rather than Failed.
    Read cut = read({reply}, Method::Get, 99);
    ASSERT_EQ(cut.state, ReplyState::Done);
    EXPECT_EQ(cut.reply.body, body.substr(0, 99));
    EXPECT_TRUE(cut.reply.body_cut);
    EXPECT_FALSE(cut.reusable);
    EXPECT_EQ(at_limit.reply.body, body);
  }
}

TEST(ReplyParser, ConcatenatedGzipMembersAreOneBody) {
  // Two complete gzip members back to back: the decoder must start again after the first member's
  // trailer rather than treat the rest as extra bytes.
  const std::string packed = gzip_of("first ") + gzip_of("second");
  Read got = read_bytewise("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                           std::to_string(packed.size()) + "\r\n\r\n" + packed);
  ASSERT_EQ(got.state, ReplyState::Done) << got.error;
  EXPECT_EQ(got.reply.body, "first second");
}

}  // namespace
}  // namespace cartolane

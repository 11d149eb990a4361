// Reading one HTTP/1.x response from bytes as they arrive, free of sockets:
// the fetch feeds what each receive gave, tests and the fuzzer feed text
// cut anywhere. RFC 9112 section 6.3 decides where the body ends: none for
// HEAD, 1xx, 204 and 304; chunked coding; Content-Length; else the close.
// The body is de-chunked and then decoded (gzip, deflate) as it arrives.
//
// Not thread-safe: one parser belongs to one exchange.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace cartolane {

// GetIfHtml asks with GET but reads the body only when the answer is HTML:
// one request tells whether an address is live and, for a page, what its
// head says; a file's body is not downloaded (its connection is dropped).
enum class Method { Get, Head, GetIfHtml };

// True when a Content-Type names HTML, or none is given.
bool is_html_type(std::string_view content_type);

// What one answer said. Header values are as sent; repeated headers
// (X-Robots-Tag, Link) are joined with ", ".
struct Response {
  int status = 0;
  std::string location;       // a redirect's Location as an absolute URI (not cut); "" when none or unusable
  std::string bad_location;   // a Location that cannot be made an http or https address, as sent
  std::string content_type;
  std::string last_modified;
  std::string etag;           // the ETag header as sent (quotes and W/ kept), for a later If-None-Match
  std::string x_robots_tag;
  std::string link;
  std::string head;           // the status line and header lines as received, through the blank line
  std::string body;           // decoded (chunked, gzip, deflate), at most max_body bytes
  bool body_cut = false;      // the body was longer than max_body (or inflated past kInflateMax)
};

// Empties every field; the buffers keep their capacity.
void clear_response(Response& out);

// A compressed body is never inflated past this, whatever max_body says: a
// few kilobytes of gzip can claim gigabytes.
inline constexpr std::size_t kInflateMax = 32u * 1024 * 1024;
// The status line and headers together; nginx's own limit for a request
// head is 32 KB, and no answer of a sound server comes near this.
inline constexpr std::size_t kReplyHeadMax = 64 * 1024;
// A chunk-size line or trailer line; sizes are a few hex digits.
inline constexpr std::size_t kChunkLineMax = 4096;

enum class ReplyState {
  More,    // the reply goes on
  Done,    // one whole reply has been read (or its body cut at max_body)
  Failed,  // not a reply that can be read; error() says why
};

class ReplyParser {
 public:
  // Fills out (cleared first; its buffers' capacity is kept). out must
  // outlive the parser.
  ReplyParser(Method method, std::size_t max_body, Response& out);
  ~ReplyParser();
  ReplyParser(const ReplyParser&) = delete;
  ReplyParser& operator=(const ReplyParser&) = delete;

  // The next bytes of the stream. Bytes after the end of the reply are
  // not part of it (and make the connection unfit for another request).
  ReplyState feed(std::string_view bytes);
  // The peer closed the stream: a reply read to the close is complete,
  // any other that is not yet complete has failed.
  ReplyState finish();

  ReplyState state() const { return m_state; }
  const std::string& error() const { return m_error; }
  // True once the whole reply arrived, framed, over HTTP/1.1 without
  // "Connection: close" and with nothing behind it: the connection may
  // carry the next request.
  bool reusable() const;
  // Bytes of the stream taken so far, the reply's own ones only.
  std::size_t consumed() const { return m_consumed; }

 private:
  enum class Phase { StatusLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Done };
  enum class Framing { None, Length, Chunked, Close };
  class Decoder;

  ReplyState fail(std::string why);
  ReplyState take_line(std::string_view& bytes, std::size_t limit, std::string* line, bool* complete);
  ReplyState on_status_line(std::string_view line);
  ReplyState on_header_line(std::string_view line);
  ReplyState on_head_end();
  ReplyState on_body(std::string_view data);
  ReplyState on_body_end();

  Method m_method;
  std::size_t m_max_body;
  Response& m_out;
  ReplyState m_state = ReplyState::More;
  Phase m_phase = Phase::StatusLine;
  Framing m_framing = Framing::None;
  std::string m_error;
  std::string m_line;            // a line not yet ended
  std::size_t m_trailer_size = 0;
  std::size_t m_consumed = 0;
  bool m_http11 = false;
  bool m_close = false;          // "Connection: close"
  bool m_length_seen = false;
  bool m_chunked = false;
  bool m_other_transfer_coding = false;
  bool m_trailing_bytes = false;
  unsigned long long m_length = 0;  // Content-Length, then what is left of it or of a chunk
  std::string m_content_encoding;
  std::string m_location_value;
  std::string m_last_header;     // lower-case name of the last header, for folded lines
  std::unique_ptr<Decoder> m_decoder;
};

// The value of the first header called name (any letter case) in a head as
// Response::head holds it, leading and trailing blanks removed; false when
// there is none.
bool find_header(std::string_view head, std::string_view name, std::string* value);

}  // namespace cartolane

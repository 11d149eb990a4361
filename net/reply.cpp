#include "net/reply.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "support/text.hpp"

namespace cartolane {

namespace {

// Output asked of zlib per call: large enough that a page takes few calls.
constexpr std::size_t kInflateStep = 64 * 1024;
// 16 hex digits overflow 64 bits; no chunk comes near 15.
constexpr std::size_t kChunkSizeDigitsMax = 15;
// Content-Length digits that still fit 64 bits whatever they are.
constexpr std::size_t kLengthDigitsMax = 18;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

void join_value(std::string& field, std::string_view value) {
  if (!field.empty()) field += ", ";
  field += value;
}

}  // namespace

// zlib's inflate over the de-chunked body. "deflate" is the zlib format
// (RFC 9110 8.4.1.2), but servers have long sent raw deflate under that
// name; the first two bytes tell which (RFC 1950 2.2: CM = 8 and the
// header a multiple of 31).
class ReplyParser::Decoder {
 public:
  enum class Kind { Gzip, Deflate };
  enum class Result { Ok, Full, Corrupt };

  explicit Decoder(Kind kind) : m_kind(kind) {}
  ~Decoder() {
    if (m_started) inflateEnd(&m_z);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Inflates data onto out; out never grows past limit. Full: there was
  // more output than that.
  Result feed(std::string_view data, std::string& out, std::size_t limit) {
    if (!m_started) {
      if (m_kind == Kind::Deflate && m_lead.size() + data.size() < 2) {
        m_lead.append(data);
        return Result::Ok;
      }
      const std::size_t take = m_kind == Kind::Deflate ? 2 - m_lead.size() : 0;
      m_lead.append(data.substr(0, take));
      data.remove_prefix(take);
      if (!start()) return Result::Corrupt;
      const std::string lead = std::move(m_lead);
      const Result first = inflate_some(lead, out, limit);
      if (first != Result::Ok) return first;
    }
    return inflate_some(data, out, limit);
  }

  bool ended() const { return m_ended; }
  std::string message() const {
    const char* text = m_z.msg;
    return text != nullptr ? std::string(text) : std::string("invalid data");
  }

 private:
  bool start() {
    int window = 15 + 16;  // gzip wrapper only
    if (m_kind == Kind::Deflate) {
      const auto b0 = static_cast<unsigned char>(m_lead[0]);
      const auto b1 = static_cast<unsigned char>(m_lead[1]);
      const bool zlib_header = (b0 & 0x0f) == 8 && ((b0 << 8) | b1) % 31 == 0;
      window = zlib_header ? 15 : -15;
    }
    m_z = z_stream{};
    if (inflateInit2(&m_z, window) != Z_OK) return false;
    m_started = true;
    return true;
  }

  Result inflate_some(std::string_view data, std::string& out, std::size_t limit) {
    m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    m_z.avail_in = static_cast<uInt>(data.size());
    for (;;) {
      if (m_ended) {
        // RFC 1952 2.2: a gzip file is a series of members. Anything after
        // a deflate stream's end is not part of it.
        if (m_kind != Kind::Gzip || m_z.avail_in == 0) return Result::Ok;
        if (inflateReset(&m_z) != Z_OK) return Result::Corrupt;
        m_ended = false;
      }
      if (m_z.avail_in == 0 && !m_output_pending) return Result::Ok;
      // One byte more than the limit allows tells "exactly full" from "more".
      const std::size_t room = std::min(kInflateStep, limit + 1 - out.size());
      const std::size_t old = out.size();
      out.resize(old + room);
      m_z.next_out = reinterpret_cast<Bytef*>(out.data() + old);
      m_z.avail_out = static_cast<uInt>(room);
      const int rc = inflate(&m_z, Z_NO_FLUSH);
      out.resize(old + (room - m_z.avail_out));
      m_output_pending = m_z.avail_out == 0;
      if (out.size() > limit) {
        out.resize(limit);
        return Result::Full;
      }
      if (rc == Z_STREAM_END) {
        m_ended = true;
        m_output_pending = false;
        continue;
      }
      if (rc == Z_BUF_ERROR) return Result::Ok;  // needs more input
      if (rc != Z_OK) return Result::Corrupt;
    }
  }

  Kind m_kind;
  z_stream m_z{};
  bool m_started = false;
  bool m_ended = false;
  bool m_output_pending = false;
  std::string m_lead;  // the first bytes, until the format is known
};

ReplyParser::ReplyParser(Method method, std::size_t max_body, Response& out)
    : m_method(method), m_max_body(max_body), m_out(out) {
  clear_response(m_out);
}

void clear_response(Response& out) {
  out.status = 0;
  out.location.clear();
  out.bad_location.clear();
  out.content_type.clear();
  out.last_modified.clear();
  out.etag.clear();
  out.x_robots_tag.clear();
  out.link.clear();
  out.head.clear();
  out.body.clear();
  out.body_cut = false;
}

ReplyParser::~ReplyParser() = default;

bool is_html_type(std::string_view content_type) {
  const std::string_view t = trim_blanks(content_type.substr(0, content_type.find(';')));
  return t.empty() || equals_nocase(t, "text/html") || equals_nocase(t, "application/xhtml+xml");
}

bool ReplyParser::reusable() const {
  return m_state == ReplyState::Done && m_http11 && !m_close && m_framing != Framing::Close &&
         !m_out.body_cut && !m_trailing_bytes;
}

ReplyState ReplyParser::fail(std::string why) {
  m_error = std::move(why);
  m_state = ReplyState::Failed;
  return m_state;
}

// Takes bytes up to and including the next LF onto line (the part of a
// line that is still open stays there). A line ends at LF, a CR before it
// is dropped (RFC 9112 2.2 lets a recipient take a bare LF as the end).
ReplyState ReplyParser::take_line(std::string_view& bytes, std::size_t limit, std::string* line,
                                  bool* complete) {
  const std::size_t lf = bytes.find('\n');
  const std::size_t n = lf == std::string_view::npos ? bytes.size() : lf + 1;
  if (m_line.size() + n > limit) {
    return fail(m_phase == Phase::StatusLine || m_phase == Phase::Headers
                    ? "the reply's header block is longer than " + std::to_string(kReplyHeadMax / 1024) + " KB"
                    : std::string("a chunk line is too long"));
  }
  if (m_phase == Phase::StatusLine || m_phase == Phase::Headers) m_out.head.append(bytes.substr(0, n));
  m_line.append(bytes.substr(0, n));
  bytes.remove_prefix(n);
  m_consumed += n;
  *complete = lf != std::string_view::npos;
  if (*complete) {
    m_line.pop_back();
    if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
    line->swap(m_line);
    m_line.clear();
  }
  return m_state;
}

ReplyState ReplyParser::feed(std::string_view bytes) {
  std::string line;
  while (!bytes.empty() && m_state == ReplyState::More) {
    switch (m_phase) {
      case Phase::StatusLine:
      case Phase::Headers: {
        bool complete = false;
        const std::size_t room = kReplyHeadMax - std::min(kReplyHeadMax, m_out.head.size());
        if (take_line(bytes, m_line.size() + room, &line, &complete) != ReplyState::More) break;
        if (!complete) break;
        if (m_phase == Phase::StatusLine) {
          on_status_line(line);
        } else {
          on_header_line(line);
        }
        break;
      }
      case Phase::ChunkSize: {
        bool complete = false;
        if (take_line(bytes, kChunkLineMax, &line, &complete) != ReplyState::More || !complete) break;
        // RFC 9112 7.1: chunk-size [ chunk-ext ] CRLF; the size is hex.
        std::string_view size = line;
        size = trim_blanks(size.substr(0, size.find(';')));
        if (size.empty() || size.size() > kChunkSizeDigitsMax) {
          fail("bad chunk size in the reply");
          break;
        }
        unsigned long long value = 0;
        for (char c : size) {
          const int digit = hex_digit_value(c);
          if (digit < 0) {
            fail("bad chunk size in the reply");
            break;
          }
          value = value * 16 + static_cast<unsigned>(digit);
        }
        if (m_state != ReplyState::More) break;
        m_length = value;
        m_phase = value == 0 ? Phase::Trailers : Phase::ChunkData;
        break;
      }
      case Phase::ChunkData:
      case Phase::Body: {
        std::size_t n = bytes.size();
        if (m_framing != Framing::Close) n = static_cast<std::size_t>(std::min<unsigned long long>(m_length, n));
        const std::string_view data = bytes.substr(0, n);
        bytes.remove_prefix(n);
        m_consumed += n;
        if (m_framing != Framing::Close) m_length -= n;
        if (on_body(data) != ReplyState::More) break;
        if (m_framing == Framing::Chunked && m_length == 0) {
          m_phase = Phase::ChunkEnd;
        } else if (m_framing == Framing::Length && m_length == 0) {
          on_body_end();
        }
        break;
      }
      case Phase::ChunkEnd: {
        bool complete = false;
        if (take_line(bytes, kChunkLineMax, &line, &complete) != ReplyState::More || !complete) break;
        if (!line.empty()) {
          fail("a chunk does not end where its size says");
          break;
        }
        m_phase = Phase::ChunkSize;
        break;
      }
      case Phase::Trailers: {
        bool complete = false;
        if (take_line(bytes, kChunkLineMax, &line, &complete) != ReplyState::More || !complete) break;
        m_trailer_size += line.size() + 2;
        if (m_trailer_size > kReplyHeadMax) {
          fail("the reply's trailer fields are too long");
          break;
        }
        if (line.empty()) on_body_end();  // trailer fields are not used
        break;
      }
      case Phase::Done:
        break;
    }
  }
  if (m_state == ReplyState::Done && !bytes.empty()) m_trailing_bytes = true;
  return m_state;
}

ReplyState ReplyParser::finish() {
  if (m_state != ReplyState::More) return m_state;
  if (m_phase == Phase::Body && m_framing == Framing::Close) return on_body_end();
  if (m_consumed == 0) return fail("the server closed the connection without a reply");
  return fail("the reply ends early");
}

ReplyState ReplyParser::on_status_line(std::string_view line) {
  // RFC 9112 4: HTTP-version SP status-code SP [ reason-phrase ]. The name
  // is taken in any letter case, as it always was.
  if (line.empty() && m_out.head.size() <= 2) {
    m_out.head.clear();  // an empty line before the status line is passed over
    return m_state;
  }
  if (line.size() < 12 || !starts_with_nocase(line, "HTTP/1.") || !is_digit(line[7]) || line[8] != ' ' ||
      !is_digit(line[9]) || !is_digit(line[10]) || !is_digit(line[11]) ||
      (line.size() > 12 && line[12] != ' ')) {
    return fail("not an HTTP/1 reply");
  }
  m_http11 = line[7] != '0';
  m_out.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  if (m_out.status < 100) return fail("not an HTTP/1 reply");
  m_phase = Phase::Headers;
  return m_state;
}

ReplyState ReplyParser::on_header_line(std::string_view line) {
  if (line.empty()) return on_head_end();
  if (is_blank(line.front())) {
    // RFC 9112 5.2: an obsolete folded line continues the last header.
    const std::string_view more = trim_blanks(line);
    if (m_last_header == "x-robots-tag") m_out.x_robots_tag.append(" ").append(more);
    if (m_last_header == "link") m_out.link.append(" ").append(more);
    return m_state;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return fail("a header line without a colon in the reply");
  // RFC 9112 5.1: no whitespace is allowed between the field name and the
  // colon; such a reply is refused, since proxies read it differently.
  if (colon == 0 || is_blank(line[colon - 1])) return fail("a blank before the colon of a header in the reply");
  m_last_header = lower_ascii(line.substr(0, colon));
  const std::string_view value = trim_blanks(line.substr(colon + 1));
  const std::string& name = m_last_header;

  if (name == "content-length") {
    // RFC 9112 6.3: differing lengths make the reply unreadable.
    if (value.empty() || value.size() > kLengthDigitsMax ||
        !std::all_of(value.begin(), value.end(), is_digit)) {
      return fail("bad Content-Length in the reply");
    }
    unsigned long long length = 0;
    for (char c : value) length = length * 10 + static_cast<unsigned>(c - '0');
    if (m_length_seen && length != m_length) return fail("two different Content-Length headers in the reply");
    m_length_seen = true;
    m_length = length;
  } else if (name == "transfer-encoding") {
    std::size_t from = 0;
    while (from <= value.size()) {
      const std::size_t comma = std::min(value.find(',', from), value.size());
      const std::string coding = lower_ascii(trim_blanks(value.substr(from, comma - from)));
      if (!coding.empty() && coding != "identity") {
        // Only a final "chunked" frames the body (RFC 9112 6.3 item 4).
        if (m_chunked) m_other_transfer_coding = true;
        m_chunked = coding == "chunked";
        if (!m_chunked) m_other_transfer_coding = true;
      }
      from = comma + 1;
    }
  } else if (name == "connection") {
    std::size_t from = 0;
    while (from <= value.size()) {
      const std::size_t comma = std::min(value.find(',', from), value.size());
      if (equals_nocase(trim_blanks(value.substr(from, comma - from)), "close")) m_close = true;
      from = comma + 1;
    }
  } else if (name == "content-encoding") {
    if (!value.empty()) join_value(m_content_encoding, lower_ascii(value));
  } else if (name == "location") {
    if (m_location_value.empty()) m_location_value = value;
  } else if (name == "content-type") {
    if (m_out.content_type.empty()) m_out.content_type = value;
  } else if (name == "last-modified") {
    if (m_out.last_modified.empty()) m_out.last_modified = value;
  } else if (name == "etag") {
    if (m_out.etag.empty()) m_out.etag = value;
  } else if (name == "x-robots-tag") {
    join_value(m_out.x_robots_tag, value);
  } else if (name == "link") {
    join_value(m_out.link, value);
  }
  return m_state;
}

ReplyState ReplyParser::on_head_end() {
  const int status = m_out.status;
  if (status >= 100 && status < 200) {
    // RFC 9110 15.2: interim answers come before the final one; 101 would
    // leave HTTP, which was never asked for.
    if (status == 101) return fail("the server switched protocols unasked");
    clear_response(m_out);
    m_phase = Phase::StatusLine;
    m_length_seen = m_chunked = m_other_transfer_coding = m_close = false;
    m_length = 0;
    m_content_encoding.clear();
    m_location_value.clear();
    m_last_header.clear();
    return m_state;
  }
  m_out.location = m_location_value;

  if (m_method == Method::Head || status == 204 || status == 304) {
    m_framing = Framing::None;
    return on_body_end();
  }
  if (m_chunked) {
    m_framing = Framing::Chunked;
    m_phase = Phase::ChunkSize;
    // RFC 9112 6.3 item 3: a Content-Length beside the chunked coding may
    // be a smuggling attempt; the reply is read as chunked and its
    // connection closed after it.
    if (m_length_seen) m_close = true;
  } else if (m_length_seen) {
    m_framing = Framing::Length;
    m_phase = Phase::Body;
  } else {
    m_framing = Framing::Close;
    m_phase = Phase::Body;
  }
  // A body that is not read need not be readable.
  if (m_method == Method::GetIfHtml && !is_html_type(m_out.content_type)) {
    if (m_framing == Framing::Length && m_length == 0) return on_body_end();
    m_out.body_cut = true;  // not read: the connection cannot carry another request
    m_phase = Phase::Done;
    m_state = ReplyState::Done;
    return m_state;
  }
  if (m_other_transfer_coding) return fail("the reply uses a transfer coding this program cannot read");

  if (m_content_encoding == "gzip" || m_content_encoding == "x-gzip") {
    m_decoder = std::make_unique<Decoder>(Decoder::Kind::Gzip);
  } else if (m_content_encoding == "deflate") {
    m_decoder = std::make_unique<Decoder>(Decoder::Kind::Deflate);
  } else if (!m_content_encoding.empty() && m_content_encoding != "identity") {
    return fail("the reply is compressed as \"" + m_content_encoding + "\", which was not asked for");
  }
  if (m_framing == Framing::Length && m_length == 0) return on_body_end();
  return m_state;
}

ReplyState ReplyParser::on_body(std::string_view data) {
  if (data.empty()) return m_state;
  std::string& body = m_out.body;
  if (m_decoder) {
    const std::size_t limit = std::min(m_max_body, kInflateMax);
    switch (m_decoder->feed(data, body, limit)) {
      case Decoder::Result::Ok:
        return m_state;
      case Decoder::Result::Full:
        m_out.body_cut = true;
        m_phase = Phase::Done;
        m_state = ReplyState::Done;
        return m_state;
      case Decoder::Result::Corrupt:
        return fail("corrupt compressed body: " + m_decoder->message());
    }
  }
  const std::size_t room = m_max_body - std::min(m_max_body, body.size());
  if (data.size() > room) {
    body.append(data.substr(0, room));
    m_out.body_cut = true;
    m_phase = Phase::Done;
    m_state = ReplyState::Done;
    return m_state;
  }
  body.append(data);
  return m_state;
}

ReplyState ReplyParser::on_body_end() {
  if (m_decoder && !m_decoder->ended()) return fail("the compressed body ends early");
  m_phase = Phase::Done;
  m_state = ReplyState::Done;
  return m_state;
}

bool find_header(std::string_view head, std::string_view name, std::string* value) {
  std::size_t at = head.find('\n');
  while (at != std::string_view::npos && at + 1 < head.size()) {
    const std::size_t start = at + 1;
    const std::size_t end = head.find('\n', start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equals_nocase(trim_blanks(line.substr(0, colon)), name)) {
      if (value != nullptr) value->assign(trim_blanks(line.substr(colon + 1)));
      return true;
    }
    at = end;
  }
  return false;
}

}  // namespace cartolane

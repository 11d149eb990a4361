#include "net/http.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include "core/crawl_state.hpp"
#include "page/url.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

// The least a receive asks room for when nothing is known to be waiting.
inline constexpr std::size_t kReceiveStep = 16384;

constexpr std::size_t npos = std::string_view::npos;

// The three spellings of the length header that are recognised, in the
// order they are looked for (case-sensitive).
constexpr std::string_view kLengthHeaders[] = {"Content-Length:", "Content-length:",
                                               "content-length:"};
constexpr std::size_t kLengthHeaderSize = 15;
// Any of these anywhere in the reply ends the read loop.
constexpr std::string_view kEndMarkers[] = {"</html>", "</HTML>", "</body>", "</BODY>"};
constexpr std::size_t kLongestEndMarker = 7;
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kLocation = "\r\nLocation:";
constexpr std::size_t kStatusOffset = 9;  // "HTTP/1.x " precedes the code

bool alive() { return crawl_state().alive.load() != 0; }

// Text that would end a request line or header early (request splitting).
bool breaks_lines(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != npos;
}

// Where an incremental search must start again so that a marker of size
// bytes cut by the end of the previous text is still found.
std::size_t back_off(std::size_t seen, std::size_t size) {
  return seen >= size - 1 ? seen - (size - 1) : 0;
}

int to_int(long value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

std::string request_text(std::string_view method, std::string_view path, std::string_view host,
                         std::string_view referer) {
  std::string text;
  text.reserve(1024 + path.size() + host.size() + referer.size());
  text += method;
  text += ' ';
  text += path.empty() ? std::string_view("/") : path;
  text += host.empty() ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n";
  if (!host.empty()) {
    text += "Host: ";
    text += host;
    text += "\r\n";
  }
  text += "User-Agent: ";
  text += kUserAgent;
  text += "\r\n";
  text += "Accept: */*\r\n";
  text += "Accept-Language: zh-cn\r\n";
  if (!host.empty() && !referer.empty()) {
    text += "Referer: ";
    text += referer;
    text += "\r\n";
  }
  text += "Connection: Keep-Alive\r\n";
  text += "\r\n";
  return text;
}

int build_request(const Socket& sock, std::string_view method, std::string_view path,
                  std::string_view host, std::string_view referer) {
  std::string text;
  try {
    text = request_text(method, path, host, referer);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // One send; a short send is not continued.
  return send_text(sock, text) < 0 ? -1 : 1;
}

int strip_short_lines(char* text, int n) {
  if (text == nullptr) return 0;
  if (n <= 0) {
    if (n == 0) text[0] = '\0';
    return 0;
  }
  // Compacts in place in one pass: bytes before w are final, bytes from r
  // on are still to be examined, and the current text is the two joined.
  // w is the position i of the removal walk.
  const std::size_t count = static_cast<std::size_t>(n);
  std::size_t w = 0;
  std::size_t r = 0;
  while (r + 1 < count) {
    if (text[r] == '\r' && text[r + 1] == '\n') {
      // The first CR behind the pair only matters when fewer than 10
      // characters lie between them.
      const std::size_t from = r + 2;
      const std::size_t limit = std::min(count, from + kShortLineMax);
      const void* cr = from < limit ? std::memchr(text + from, '\r', limit - from) : nullptr;
      if (cr != nullptr) {
        const std::size_t j = static_cast<std::size_t>(static_cast<const char*>(cr) - text);
        if (j + 1 < count && text[j + 1] == '\n') {
          r = j + 2;
          // The walk steps past the byte that has moved to i without
          // looking at it.
          if (r >= count) break;
          text[w++] = text[r++];
          continue;
        }
      }
    }
    text[w++] = text[r++];
  }
  while (r < count) text[w++] = text[r++];
  text[w] = '\0';
  return static_cast<int>(w);
}

int strip_short_lines(std::string& text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return -1;
  int n = strip_short_lines(text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(n));
  return n;
}

ReadStep read_step(ReadState& state, std::string_view received, std::size_t len) {
  const std::size_t previous = std::min(state.seen, received.size());
  state.seen = received.size();

  if (state.status == -1) {
    if (!starts_with_nocase(received, "HTTP/1.")) return ReadStep::Done;
    state.status = received.size() > kStatusOffset
                       ? to_int(read_leading_number(received.substr(kStatusOffset)))
                       : 0;
    if (state.status >= 400) return ReadStep::Refused;
  }

  if (state.header_end == npos) {
    std::size_t at = received.find(kHeaderEnd, back_off(previous, kHeaderEnd.size()));
    if (at != npos) state.header_end = at + kHeaderEnd.size();
  }

  // The length is read once the header block is complete, so that a header
  // or its number cut by a piece boundary is never read half, and the body
  // is counted from the end of the header block.
  if (state.header_end != npos && state.announced == -1) {
    for (std::string_view header : kLengthHeaders) {
      std::size_t at = received.find(header, state.length_from);
      if (at != npos) {
        state.announced = read_leading_number(received.substr(at + kLengthHeaderSize));
        break;
      }
    }
    state.length_from = back_off(received.size(), kLengthHeaderSize);
  }
  if (state.announced != -1 && state.header_end != npos) {
    state.body = static_cast<long>(received.size() - state.header_end);
    if (state.body >= state.announced) return ReadStep::Done;
  }

  if (received.size() >= len) return ReadStep::Done;
  const std::size_t from = back_off(previous, kLongestEndMarker);
  for (std::string_view marker : kEndMarkers) {
    if (received.find(marker, from) != npos) return ReadStep::Done;
  }
  return ReadStep::More;
}

bool find_location(std::string_view reply, std::string* value) {
  // The header block with the CR LF that ends its last line.
  std::size_t end = reply.find(kHeaderEnd);
  std::string_view block = end == npos ? reply : reply.substr(0, end + 2);
  std::size_t at = block.find(kLocation);
  if (at == npos) return false;
  std::size_t start = at + kLocation.size();
  while (start < block.size() && block[start] == ' ') ++start;
  std::size_t cr = block.find('\r', start);
  if (cr == npos) return false;
  if (value != nullptr) value->assign(block.substr(start, cr - start));
  return true;
}

int http_get(std::string_view url, std::string& buf, int len, std::string_view referer, int depth,
             const FetchLimits& limits, FetchError* why) {
  FetchError ignored = FetchError::None;
  FetchError& error = why != nullptr ? *why : ignored;
  error = FetchError::None;
  auto fail = [&](FetchError reason) {
    error = reason;
    buf.clear();
    return -1;
  };
  if (len < 0) len = 0;

  const std::string address(cut(url, kFetchUrlMax));
  std::string host;
  std::string path;
  int port = kDefaultPort;
  if (parse_url(address, &host, &port, &path) != 1) return fail(FetchError::BadAddress);
  if (breaks_lines(host) || breaks_lines(path) || breaks_lines(referer)) {
    return fail(FetchError::BadAddress);
  }

  Socket sock = Socket::open_tcp();
  if (connect_with_timeout(sock, host, port, limits.connect_seconds) != 1) {
    return fail(FetchError::Connect);
  }
  if (!alive()) return fail(FetchError::Closing);
  if (build_request(sock, "GET", path, host, referer) != 1) return fail(FetchError::Send);

  const std::size_t room = static_cast<std::size_t>(len);
  buf.clear();
  try {
    buf.reserve(room);
  } catch (const std::bad_alloc&) {
    return fail(FetchError::NoMemory);
  } catch (const std::length_error&) {
    return fail(FetchError::NoMemory);
  }
  std::size_t received = 0;
  ReadState state;
  for (;;) {
    const bool readable = wait_readable_ms(sock, limits.recv_wait_ms);
    if (limits.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(limits.pause_ms));
    if (!alive() || !readable) break;
    // The string grows by what is waiting (at least a step), not to the
    // whole room at once: zero-filling 1 MB for every small page cost more
    // than the rest of the fetch.
    const std::size_t want = std::min(room - received, std::max(kReceiveStep, bytes_ready(sock)));
    buf.resize(received + want);
    const ssize_t n = receive(sock, buf.data() + received, want);
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
    buf.resize(received);
    const ReadStep step = read_step(state, std::string_view(buf.data(), received), room);
    if (step == ReadStep::Refused) return fail(FetchError::Status);
    if (step == ReadStep::Done) break;
  }
  sock.close();
  if (!alive()) return fail(FetchError::Closing);
  buf.resize(received);

  // The Location header is taken from the reply as it came: the filter
  // below would join a last header line with the body.
  std::string location;
  const bool redirected = find_location(buf, &location);
  const int result = strip_short_lines(buf);
  if (!redirected || depth >= MAX_REDIRECTS) return result;

  std::string target;
  if (resolve_link(address, cut(location, kFetchUrlMax), target, kResolveSize) != 1) {
    return fail(FetchError::Redirect);
  }
  return http_get(target, buf, len, referer, depth + 1, limits, why);
}

}  // namespace cartolane

#include "net/http.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>

#include "net/fetch.hpp"
#include "page/url.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

// The calling thread's Fetcher, kept while the options stay the same, so a
// worker's next page of the same origin reuses its connection.
Fetcher& thread_fetcher(const TransportOptions& options) {
  struct Kept {
    TransportOptions options;
    std::optional<Fetcher> fetcher;
  };
  thread_local Kept kept;
  if (!kept.fetcher || !(kept.options == options)) {
    kept.options = options;
    kept.fetcher.emplace(options);
  }
  return *kept.fetcher;
}

}  // namespace

int http_get(std::string_view url, std::string& buf, int len, std::string_view referer, int depth,
             const FetchLimits& limits, FetchError* why) {
  TransportOptions options;
  options.limits = limits;
  return http_get(url, buf, len, referer, depth, options, why);
}

int http_get(std::string_view url, std::string& buf, int len, std::string_view referer, int depth,
             const TransportOptions& options, FetchError* why) {
  FetchError ignored = FetchError::None;
  FetchError& error = why != nullptr ? *why : ignored;
  error = FetchError::None;
  auto fail = [&](FetchError reason) {
    error = reason;
    buf.clear();
    return -1;
  };
  if (len < 0) len = 0;
  const std::size_t room = static_cast<std::size_t>(len);

  Fetcher& fetcher = thread_fetcher(options);
  std::string address(cut(url, kFetchUrlMax));
  Response reply;
  try {
    // The caller's reserved buffer becomes the body's, so a page costs no
    // allocation; it goes back with the text below.
    reply.body.swap(buf);
    reply.body.clear();
  } catch (const std::bad_alloc&) {
    return fail(FetchError::NoMemory);
  }
  for (int hop = depth;; ++hop) {
    const FetchError got = fetcher.exchange(address, Method::Get, referer, room, reply).code();
    if (got == FetchError::NoReply) {
      buf.swap(reply.body);
      buf.clear();
      error = got;
      return 0;
    }
    if (got != FetchError::None) {
      buf.swap(reply.body);
      return fail(got);
    }
    if (reply.status >= 400) {
      buf.swap(reply.body);
      return fail(FetchError::Status);
    }
    // A Location header is followed whatever the status, as it always was.
    std::string value;
    const bool redirected = find_header(reply.head, "location", &value);
    if (!redirected || hop >= MAX_REDIRECTS) break;
    if (reply.location.empty()) {
      buf.swap(reply.body);
      return fail(FetchError::Redirect);
    }
    address = cut(reply.location, kFetchUrlMax);
  }

  // The head as it came, then the decoded body, within len bytes.
  buf.swap(reply.body);
  try {
    const std::size_t head = std::min(reply.head.size(), room);
    const std::size_t body = std::min(buf.size(), room - head);
    buf.resize(body);
    buf.insert(0, reply.head, 0, head);
  } catch (const std::bad_alloc&) {
    return fail(FetchError::NoMemory);
  } catch (const std::length_error&) {
    return fail(FetchError::NoMemory);
  }
  return static_cast<int>(buf.size());
}

}  // namespace cartolane

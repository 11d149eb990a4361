// The HTTP/1.x page fetch of one address with redirects followed, on top
// of the one-exchange Fetcher (net/fetch.hpp). Every function here is safe
// to call from several threads at once; the only shared data read is
// crawl_state().alive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/socket.hpp"
#include "net/status.hpp"
#include "page/url.hpp"

namespace cartolane {

inline constexpr int MAX_REDIRECTS = 4;
inline constexpr int kPageBufferLen = 1048575;  // the worker's 1 MB buffer less its NUL
inline constexpr std::size_t kFetchUrlMax = kUrlMax;

// Waits and pauses of one fetch; tests shorten them.
struct FetchLimits {
  int connect_seconds = CONNECT_TIMEOUT_S;
  int recv_wait_ms = RECV_WAIT_S * 1000;
  int pause_ms = 100;  // after every wait for data: at most ten reads a second per worker
  bool operator==(const FetchLimits&) const = default;
};

// Fetches url into buf and follows redirects: the reply's head as it came
// (status line and headers through the blank line) and then its decoded
// body, cut to len bytes. Returns that length, 0 when no reply came, or -1
// on failure (buf is then empty) and for a status of 400 or above; why,
// when given, tells failures apart. Only the first kFetchUrlMax bytes of url are
// used. A Location header is followed whatever the status, at most 4 times.
// Each thread keeps its connection for its next call to the same origin.
// Kept for its callers' contract; the crawl itself asks a Fetcher
// (net/fetch.hpp), which says why in a FetchStatus.
int http_get(std::string_view url, std::string& buf, int len, std::string_view referer,
             int depth = 0, const FetchLimits& limits = {}, FetchError* why = nullptr);
// The same with every transport option (an extra CA, a time-out, ...); the
// crawl itself uses a Fetcher per worker.
struct TransportOptions;
int http_get(std::string_view url, std::string& buf, int len, std::string_view referer, int depth,
             const TransportOptions& options, FetchError* why = nullptr);

// The request text exactly as it is sent. host is the Host header's value
// (the port is part of it when it is not the scheme's default); an empty
// user_agent means the program's own.
std::string request_text(std::string_view method, std::string_view path, std::string_view host,
                         std::string_view referer, std::string_view user_agent = {});

}  // namespace cartolane

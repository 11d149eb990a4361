// The HTTP/1.x page fetch: one connection per request, redirects followed.
#pragma once

#include <string>
#include <string_view>

#include "net/socket.hpp"

namespace cartolane {

inline constexpr int MAX_REDIRECTS = 4;
inline constexpr int kPageBufferLen = 1048575;  // the worker's 1 MB buffer less its NUL
inline constexpr std::size_t kFetchUrlMax = 1022;
inline constexpr std::string_view kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";

enum class FetchError {
  None,
  BadAddress,  // no http address
  Connect,     // resolve, refuse or time-out
  Send,        // the request could not be sent
  Status,      // status 400 or above
  Closing,     // alive went to 0
};

// Waits and pauses of one fetch; tests shorten them.
struct FetchLimits {
  int connect_seconds = CONNECT_TIMEOUT_S;
  int recv_wait_ms = RECV_WAIT_S * 1000;
  int pause_ms = 100;  // after every wait for data
};

// Fetches url into buf (at most len bytes; buf is resized to the result;
// a caller that reserved len + 1 bytes beforehand gets no allocation here)
// and follows redirects. Returns the length of the text left after the
// short-line filter (0 when nothing arrived) or -1 on failure; why, when
// given, tells failures apart.
int http_get(std::string_view url, std::string& buf, int len, std::string_view referer,
             int depth = 0, const FetchLimits& limits = {}, FetchError* why = nullptr);

// The request text exactly as it is sent.
std::string request_text(std::string_view method, std::string_view path, std::string_view host,
                         std::string_view referer);
// Composes and sends the request; 1 when sent, -1 when not.
int build_request(const Socket& sock, std::string_view method, std::string_view path,
                  std::string_view host, std::string_view referer);

// Removes every line shorter than 10 characters framed by CR LF pairs,
// together with both pairs, in the first n bytes of text; returns the new
// length and terminates the text there.
int strip_short_lines(char* text, int n);
// The same on a string (resized to the new length).
int strip_short_lines(std::string& text);

}  // namespace cartolane

// The HTTP/1.x page fetch: one connection per request, redirects followed.
// Every function here is safe to call from several threads at once; the
// only shared datum read is crawl_state().alive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/socket.hpp"
#include "page/url.hpp"

namespace cartolane {

inline constexpr int MAX_REDIRECTS = 4;
inline constexpr int kPageBufferLen = 1048575;  // the worker's 1 MB buffer less its NUL
inline constexpr std::size_t kFetchUrlMax = kUrlMax;
inline constexpr std::string_view kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";
// Lines framed by CR LF that are shorter than this are dropped from a reply.
inline constexpr int kShortLineMax = 10;

enum class FetchError {
  None,
  BadAddress,  // no http address, or a line break or NUL in what would be sent
  Connect,     // resolve, refuse or time-out
  Send,        // the request could not be sent
  Status,      // status 400 or above
  Closing,     // alive went to 0
  Redirect,    // a Location value that cannot be made an http address
  NoMemory,    // the page buffer cannot be had
};

// Waits and pauses of one fetch; tests shorten them.
struct FetchLimits {
  int connect_seconds = CONNECT_TIMEOUT_S;
  int recv_wait_ms = RECV_WAIT_S * 1000;
  int pause_ms = 100;  // after every wait for data: at most ten reads a second per worker
};

// Fetches url into buf (at most len bytes; buf is resized to the result;
// a caller that reserved len + 1 bytes beforehand gets no allocation here)
// and follows redirects. Returns the length of the text left after the
// short-line filter (0 when nothing arrived) or -1 on failure (buf is then
// empty); why, when given, tells failures apart. Only the first 1022 bytes
// of url are used.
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
// length and terminates the text there (text must hold n + 1 bytes).
int strip_short_lines(char* text, int n);
// The same on a string (resized to the new length).
int strip_short_lines(std::string& text);

// ---- the read loop's decisions, free of sockets ----

// What one fetch has learned of the reply so far.
struct ReadState {
  int status = -1;          // -1 until the first piece has been looked at
  long announced = -1;      // the Content-Length value; -1 until one is seen
  long body = 0;            // body bytes received, counted from the end of the header block
  std::size_t header_end = std::string_view::npos;  // offset behind the first CR LF CR LF
  std::size_t seen = 0;     // bytes already searched for the end markers
  std::size_t length_from = 0;  // where the search for a length header goes on
};

enum class ReadStep {
  More,     // wait for the next piece
  Done,     // the reply is complete (or cut at the buffer's size)
  Refused,  // status 400 or above: the fetch fails
};

// Called after each piece with everything received so far (the piece at
// its end) and the most bytes the buffer takes.
ReadStep read_step(ReadState& state, std::string_view received, std::size_t len);

// The value of the first "Location:" header of the header block (the text
// up to the first blank line), looked for in the unfiltered reply: after
// "\r\nLocation:" and any spaces, up to the next CR. false when there is no
// such header or its value has no CR behind it.
bool find_location(std::string_view reply, std::string* value);

}  // namespace cartolane

// One HTTP exchange at a time over a connection kept per worker and origin.
// A Fetcher belongs to one thread; different Fetchers may run at once.
// Redirects are not followed here: the caller judges each target (site
// scope, robots.txt) before it asks for it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "net/http.hpp"

namespace cartolane {

enum class Method { Get, Head };

// Settings of the transport, the same for every Fetcher of a crawl.
struct TransportOptions {
  std::string ca_file;          // an extra CA (PEM) trusted beside the system store
  bool insecure = false;        // no certificate checks at all
  int deadline_seconds = 120;   // a whole reply, counted from the request's send
  std::string user_agent;       // empty: "Cartolane/<version> (+<home page>)"
  FetchLimits limits;           // connect time-out, per-read wait, pause per read
};

// What one answer said. Header values are as sent; repeated headers
// (X-Robots-Tag, Link) are joined with ", ".
struct Response {
  int status = 0;
  std::string location;       // a redirect's Location made absolute against the request; "" when none or unusable
  std::string content_type;
  std::string last_modified;
  std::string x_robots_tag;
  std::string link;
  std::string body;           // decoded (chunked, gzip, deflate), at most max_body bytes
  bool body_cut = false;      // the body was longer than max_body
};

class Fetcher {
 public:
  explicit Fetcher(TransportOptions options = {});
  ~Fetcher();
  Fetcher(Fetcher&&) noexcept;
  Fetcher& operator=(Fetcher&&) noexcept;
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  // Sends one request for url (http or https) and reads exactly one
  // response. FetchError::None for any answer, whatever its status; on a
  // failure message (when given) says why in words fit for the log
  // ("connection refused", "certificate has expired", ...).
  FetchError exchange(std::string_view url, Method method, std::string_view referer,
                      std::size_t max_body, Response& out, std::string* message = nullptr);

  // Closes the kept connection.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace cartolane

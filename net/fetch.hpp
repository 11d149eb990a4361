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
#include "net/reply.hpp"

namespace cartolane {

inline constexpr int kDeadlineSeconds = 120;  // a whole reply, counted from the request's send

// Settings of the transport, the same for every Fetcher of a crawl.
struct TransportOptions {
  std::string ca_file;          // an extra CA (PEM) trusted beside the system store
  bool insecure = false;        // no certificate checks at all
  int deadline_seconds = kDeadlineSeconds;
  std::string user_agent;       // empty: "Cartolane/<version> (+<home page>)"
  FetchLimits limits;           // connect time-out, per-read wait, pause per read
  bool operator==(const TransportOptions&) const = default;
};

// A refused certificate is logged once per origin until this is called
// (the crawl controller calls it as a crawl begins).
void forget_refused_certificates();

// "Cartolane/<version> (+<home page>)".
const std::string& default_user_agent();

class Fetcher {
 public:
  explicit Fetcher(TransportOptions options = {});
  ~Fetcher();
  Fetcher(Fetcher&&) noexcept;
  Fetcher& operator=(Fetcher&&) noexcept;
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  // Sends one request for url (http or https) and reads exactly one
  // response. ok for any answer, whatever its status; a failure says why
  // in words fit for the log ("connection refused", "certificate has
  // expired", ...). A stop or the program's close (the crawl state's
  // wake-up) ends every wait at once: Closing. The connection is kept for
  // the next request to the same scheme, host and port when the reply
  // allows it; a kept connection that the server has closed is reopened
  // once without a word.
  FetchStatus exchange(std::string_view url, Method method, std::string_view referer, std::size_t max_body,
                       Response& out);

  // Closes the kept connection.
  void close();

  // Connections opened so far (tests and benchmarks count reuse with it).
  std::size_t connections_opened() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace cartolane

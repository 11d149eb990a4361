// The outcome of a network step as one value: ok, or why not (a code the
// crawl counts by and a reason in words fit for the log), as leveldb's
// Status carries both.
#pragma once

#include <string>
#include <utility>

namespace cartolane {

enum class FetchError {
  None,
  BadAddress,   // no http or https address, or a line break or NUL in what would be sent
  Connect,      // resolve, refuse or time-out
  Send,         // the request could not be sent
  Status,       // status 400 or above (http_get only; an exchange returns any status)
  Closing,      // the crawl was stopped or the program is closing
  Redirect,     // a Location value that cannot be made an http or https address
  NoMemory,     // the page buffer cannot be had
  NoReply,      // the connection closed or stayed silent before the first byte of a reply
  Receive,      // the connection failed or stayed silent within a reply
  Deadline,     // the whole reply took longer than the deadline
  BadReply,     // not a readable HTTP/1 reply (framing, compression)
  Certificate,  // the server's certificate was refused
  Tls,          // the TLS handshake failed for another reason
};

class [[nodiscard]] FetchStatus {
 public:
  FetchStatus() = default;  // ok
  FetchStatus(FetchError code, std::string message) : m_code(code), m_message(std::move(message)) {}

  bool ok() const { return m_code == FetchError::None; }
  FetchError code() const { return m_code; }
  // "" when ok; else never empty for a failure made here.
  const std::string& message() const { return m_message; }

 private:
  FetchError m_code = FetchError::None;
  std::string m_message;
};

}  // namespace cartolane

// TLS over a connected non-blocking socket with OpenSSL: TLS 1.2 or later,
// SNI, the chain verified against the system's trust store (and a CA file
// when one is given), the host name or IP address checked against the
// certificate. The SSL_CTX is shared by the whole process and rebuilt when
// the CA file or the insecure switch changes; sessions are per connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "net/poll.hpp"
#include "net/status.hpp"

namespace cartolane {

// A CA file larger than this is no CA file (the system's whole bundle is
// a few hundred kilobytes); it is refused before it is read.
inline constexpr long long kCaFileMax = 16LL * 1024 * 1024;

// Why path cannot serve as the extra CA file, in words fit for a message
// ("not a regular file", "holds no PEM certificate", ...); "" when it is a
// regular file that holds at least one PEM certificate OpenSSL reads. A
// folder, a device (/dev/zero) or a key file is refused without a long read.
std::string ca_file_problem(const std::string& path);

// Results of a non-blocking read or write beside a byte count.
inline constexpr long kWouldBlock = -1;  // nothing can move now; wait on the socket
inline constexpr long kFailed = -2;      // the connection is broken

class TlsSession {
 public:
  TlsSession();
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Runs the handshake on fd for host (a name, or an IP literal without
  // brackets) until deadline, resuming the last session of origin when
  // there is one. Certificate: the chain or the name was refused, with
  // OpenSSL's reason ("certificate has expired", "host name mismatch",
  // ...); Closing: wake_fd (-1: none) ended a wait; Tls: any other failure.
  FetchStatus handshake(int fd, const std::string& host, const std::string& origin, const std::string& ca_file,
                        bool insecure, Clock::time_point deadline, int wake_fd = -1);
  // Whether the handshake resumed an earlier session.
  bool resumed() const;

  // Bytes moved (> 0), 0 at the end of the stream (read only), kWouldBlock
  // or kFailed.
  long read(char* buffer, std::size_t room);
  long write(std::string_view text);
  // The last kWouldBlock waits for the socket to become readable (else
  // writable).
  bool wants_read() const { return m_wants_read; }
  // Decrypted bytes waiting inside the session.
  bool pending() const;

 private:
  struct Ssl;
  std::unique_ptr<Ssl> m_ssl;
  bool m_wants_read = true;
};

}  // namespace cartolane

// A small HTTP client over libcurl (TLS with the system's root certificates).
//
// One Client is built per command call and shared by that call's requests
// (connection, DNS and TLS session caches are shared between them, also
// across threads); it is released when the command returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo::http {

struct Header {
  std::string name;
  std::string value;
};

// The longest reply body of the web services the program talks to (Google's
// token, user-info and Drive listing endpoints, the cloud project's function
// and storage): their replies are JSON records, the largest a Drive page of
// 1000 files at a few hundred KB.
inline constexpr std::size_t MAX_SERVICE_REPLY_BYTES = 8u << 20;

// Why an exchange ended without an answer (or with its body cut off): what
// a caller needs to tell a passing fault from a lasting one.
enum class TransportFault {
  other,       // TLS, a limit, an address that cannot be used, memory, ...
  connect,     // no connection: refused, unreachable, name not found, connect time-out
  dropped,     // the connection was reset or closed before the answer ended
  stalled,     // nothing moved for the stall limit, or the total time-out passed
};

struct TransportError {
  std::string text;  // "error sending request for url (...): ..."
  TransportFault fault = TransportFault::other;
};

struct Request {
  std::string method = "GET";  // GET, POST, PUT, HEAD, ...
  std::string url;
  std::vector<Header> headers;  // sent in this order
  std::string body;             // sent when not empty or when method is POST/PUT
  // A final status from 400 to 599 ends the exchange as soon as its headers
  // are in: the body is not read (left empty), so a refusal whose body
  // stalls is answered at once.
  bool skip_error_body = false;
  // Refusals whose body is read all the same (at most MAX_SERVICE_REPLY_BYTES
  // of it), because it says why (Drive's 403 names a rate limit or a right).
  std::vector<long> error_bodies_read{};
  // A request that carries a secret in its body or headers sets this to
  // false: a redirect is then answered as it is, never followed. Otherwise
  // the client's redirect policy holds.
  bool follow_redirects = true;
  // Set for a transfer that carries a photo: the client's total time-out
  // does not apply, and the transfer is cut off only when no byte moves
  // (sent or received) for this long. Connecting is bounded by the client's
  // connect time-out.
  std::optional<std::chrono::milliseconds> stall_timeout{};
  // The longest body read. A longer announced Content-Length is refused on
  // the headers, a body that grows past it is stopped there; both end the
  // exchange with a transfer failure that names the limit. At most this
  // much is reserved ahead of the bytes.
  std::size_t max_body_bytes = MAX_SERVICE_REPLY_BYTES;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final response, names as received
  std::string body;
  std::string url;  // the final address after redirects
  // The transfer failed after the final status and headers had arrived;
  // `body` holds what came before.
  std::optional<std::string> body_error;
  TransportFault body_fault = TransportFault::other;  // why, when body_error is set

  bool success() const { return status >= 200 && status < 300; }
  // First header of that name, case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

struct ClientOptions {
  // Whole request, connect to last body byte; none means no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Connecting (name look-up, TCP and TLS handshakes); none: curl's own.
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // Redirects are followed up to this many; 0 turns following off. A
  // redirect is followed only to https, or to plain http on a loopback host
  // ("localhost", "127.0.0.1"); any other ends the exchange with an error.
  long max_redirects = 10;
};

class Client {
public:
  static std::expected<Client, std::string> create(ClientOptions options = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // Every HTTP status is a Response, also when the transfer fails after the
  // final status and headers have arrived (a body cut off, or stalled past
  // the time-out: `body_error`). A transport failure (no connection,
  // time-out, TLS, ...) is a TransportError, and so is a header value that
  // could end its line, refused before anything is sent:
  // "error building request for url ({url}): invalid value for header `{name}`".
  std::expected<Response, TransportError> exchange(const Request& request) const;

private:
  struct Shared;
  explicit Client(std::unique_ptr<Shared> shared, ClientOptions options);
  std::unique_ptr<Shared> shared_;
  ClientOptions options_;
};

// "HTTP status client error (404 Not Found) for url (https://...)"; a
// redirect that was not followed: "HTTP status redirection (307 Temporary
// Redirect) for url (...)".
std::string status_error(long status, std::string_view url);
// "Not Found" for 404, "" when unknown.
std::string_view reason_phrase(long status);

}  // namespace mirvo::http

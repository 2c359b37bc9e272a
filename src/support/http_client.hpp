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

struct Request {
  std::string method = "GET";  // GET, POST, PUT, HEAD, ...
  std::string url;
  std::vector<Header> headers;  // sent in this order
  std::string body;             // sent when not empty or when method is POST/PUT
  // A final status from 400 to 599 ends the exchange as soon as its headers
  // are in: the body is not read (left empty), so a refusal whose body
  // stalls is answered at once.
  bool skip_error_body = false;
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
  // Set only by send_keeping_status: the transfer failed after the final
  // status and headers had arrived; `body` holds what came before.
  std::optional<std::string> body_error;

  bool success() const { return status >= 200 && status < 300; }
  // First header of that name, case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

struct ClientOptions {
  // Whole request, connect to last body byte; none means no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Redirects are followed up to this many; 0 turns following off.
  long max_redirects = 10;
};

class Client {
public:
  static std::expected<Client, std::string> create(ClientOptions options = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // A transport failure (no connection, time-out, TLS, ...) is an error text;
  // every HTTP status is a Response.
  std::expected<Response, std::string> send(const Request& request) const;
  // Like send, but a failure once the final status and headers have arrived
  // (a body cut off, or stalled past the time-out) still yields the Response,
  // with `body_error` set to the error text send would have given.
  std::expected<Response, std::string> send_keeping_status(const Request& request) const;

private:
  struct Shared;
  explicit Client(std::unique_ptr<Shared> shared, ClientOptions options);
  std::unique_ptr<Shared> shared_;
  ClientOptions options_;
};

// Whether a text may be sent as a header value: no control characters but
// tab. curl sends a value's line break as the start of another header.
bool valid_header_value(std::string_view value);
// "error building request for url ({url}): invalid value for header `{name}`"
std::string invalid_header_error(std::string_view name, std::string_view url);

// "HTTP status client error (404 Not Found) for url (https://...)"
std::string status_error(long status, std::string_view url);
// "Not Found" for 404, "" when unknown.
std::string_view reason_phrase(long status);

}  // namespace mirvo::http

#include "support/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>

namespace mirvo::http {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct EasyHandle {
  CURL* handle = curl_easy_init();
  ~EasyHandle() { curl_easy_cleanup(handle); }
};

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

struct Transfer {
  Response* response;
  const Request* request;
  bool following_redirects = false;
  // The address of the exchange under way, for resolving a Location.
  std::string current_url;
  long status = 0;            // of the last status line seen
  bool headers_done = false;  // the blank line after that status's headers came
  bool stopped_at_status = false;  // ended on purpose after an error status's headers
  // Why a callback ended the transfer; reported once curl has returned.
  std::optional<std::string> stop_reason{};
  TransportFault stop_fault = TransportFault::other;
  // The stall clock: bytes moved so far and when that count last changed.
  std::uint64_t moved = 0;
  std::chrono::steady_clock::time_point last_move = std::chrono::steady_clock::now();
};

struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() { curl_url_cleanup(handle); }
};

std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// `location` read against `base` as curl reads it when it follows; nothing
// when it is no address.
std::optional<std::string> redirect_target(const std::string& base, const std::string& location, std::string& scheme,
                                           std::string& host) {
  UrlHandle url;
  if (url.handle == nullptr || curl_url_set(url.handle, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.handle, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  scheme = url_part(url.handle, CURLUPART_SCHEME);
  host = url_part(url.handle, CURLUPART_HOST);
  std::string target = url_part(url.handle, CURLUPART_URL);
  if (target.empty()) return std::nullopt;
  return target;
}

bool redirect_allowed(std::string_view scheme, std::string_view host) {
  return scheme == "https" || (scheme == "http" && (host == "localhost" || host == "127.0.0.1"));
}

// Before curl follows a redirect: only to https, or plain http on a
// loopback host, so a token curl keeps for the same host never goes out in
// the clear, and no redirect leads to a service on the local network.
bool accept_redirect(Transfer& transfer) {
  auto location = transfer.response->header("Location");
  std::string scheme, host;
  auto target = redirect_target(transfer.current_url, *location, scheme, host);
  if (!target) {
    transfer.stop_reason = "redirect to an address that cannot be read (" + *location + ")";
    return false;
  }
  if (!redirect_allowed(scheme, host)) {
    transfer.stop_reason = "redirect to " + *target + " refused: only https is followed";
    return false;
  }
  transfer.current_url = std::move(*target);
  return true;
}

// The value of a Content-Length header, when it is one decimal number.
std::optional<std::uint64_t> announced_length(const Response& response) {
  auto value = response.header("Content-Length");
  if (!value) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

bool is_error_status(long status) { return status >= 400 && status <= 599; }

// No control characters but tab: curl would send a value's line break as
// the start of another header.
bool valid_header_value(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// A refusal's body is a service's short record, whatever a download allows.
std::size_t body_limit(const Transfer& transfer) {
  std::size_t limit = transfer.request->max_body_bytes;
  return is_error_status(transfer.status) ? std::min(limit, MAX_SERVICE_REPLY_BYTES) : limit;
}

std::string over_limit(const Transfer& transfer) {
  return "response body longer than the limit of " + std::to_string(body_limit(transfer)) + " bytes";
}

// Once the headers of a response with a body are in: an announcement past the
// limit is refused before any of the body comes. Otherwise a body of
// announced length gets its buffer at once, so a large download is not copied
// through ever larger buffers (which held up to one and a half times the
// body).
bool accept_announced_body(Transfer& transfer) {
  auto length = announced_length(*transfer.response);
  if (!length) return true;
  if (*length > body_limit(transfer)) {
    transfer.stop_reason = "response body of " + std::to_string(*length) + " bytes announced, longer than the limit of " +
                           std::to_string(body_limit(transfer)) + " bytes";
    return false;
  }
  transfer.response->body.reserve(static_cast<std::size_t>(*length));
  return true;
}

// Whether the body of the response whose headers just ended is the one
// handed to the program: not an interim 1xx, not a redirect about to be
// followed, not the answer to a HEAD.
// A redirect that curl is about to follow.
bool is_redirect(const Transfer& transfer) {
  return transfer.following_redirects && transfer.status >= 300 && transfer.status < 400 &&
         transfer.response->header("Location").has_value();
}

bool body_follows(const Transfer& transfer) {
  if (transfer.status < 200 || transfer.request->method == "HEAD") return false;
  return !is_redirect(transfer);
}

std::string stall_report(std::chrono::milliseconds limit, curl_off_t received_total, curl_off_t received,
                         curl_off_t sent_total, curl_off_t sent) {
  std::string out = "the transfer stalled: nothing moved for " + std::to_string(limit.count() / 1000);
  if (limit.count() % 1000 != 0) out += "." + std::to_string(limit.count() % 1000 / 100);
  out += " s";
  if (sent_total > 0 && sent < sent_total) {
    return out + " after " + std::to_string(sent) + " of " + std::to_string(sent_total) + " bytes sent";
  }
  if (sent_total > 0 && received == 0) {
    return out + " after all " + std::to_string(sent_total) + " bytes were sent, with no answer";
  }
  out += " after " + std::to_string(received);
  if (received_total > 0) out += " of " + std::to_string(received_total);
  return out + " bytes received";
}

// The stall clock: runs while no byte moves either way (bytes sent count
// when curl hands them to the socket), and ends the transfer when it
// reaches the request's stall limit.
int on_progress(void* user, curl_off_t received_total, curl_off_t received, curl_off_t sent_total, curl_off_t sent) {
  auto* transfer = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  auto moved = static_cast<std::uint64_t>(received) + static_cast<std::uint64_t>(sent);
  if (moved != transfer->moved) {
    transfer->moved = moved;
    transfer->last_move = now;
    return 0;
  }
  const std::chrono::milliseconds limit = *transfer->request->stall_timeout;
  if (now - transfer->last_move < limit) return 0;
  try {
    transfer->stop_reason = stall_report(limit, received_total, received, sent_total, sent);
  } catch (...) {
    transfer->stop_reason = "the transfer stalled";
  }
  transfer->stop_fault = TransportFault::stalled;
  return 1;
}

// What curl's failure says about the connection.
TransportFault fault_of(CURLcode result) {
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return TransportFault::connect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:  // also a reset during the handshake
      return TransportFault::dropped;
    case CURLE_OPERATION_TIMEDOUT:
      return TransportFault::stalled;
    default:
      return TransportFault::other;
  }
}

// libcurl is C: nothing may be thrown through it. A callback that fails
// (out of memory above all) records why and returns the value that aborts
// the transfer.
template <typename Step>
size_t guarded(Transfer& transfer, size_t taken, Step step) {
  try {
    return step() ? taken : 0;
  } catch (const std::bad_alloc&) {
    transfer.stop_reason = "not enough memory for the response body";
  } catch (const std::exception& e) {
    transfer.stop_reason = std::string("the response could not be read: ") + e.what();
  } catch (...) {
    transfer.stop_reason = "the response could not be read";
  }
  return 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  return guarded(*transfer, bytes, [&] {
    std::string& body = transfer->response->body;
    if (bytes > body_limit(*transfer) - body.size()) {
      transfer->stop_reason = over_limit(*transfer);
      return false;
    }
    body.append(data, bytes);
    return true;
  });
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  return guarded(*transfer, bytes, [&] {
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
      // A new response starts (after a redirect or a 100 Continue): keep only the last one's headers.
      transfer->response->headers.clear();
      auto blank = line.find(' ');
      transfer->status = blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
      transfer->headers_done = false;
      return true;
    }
    if (line == "\r\n" || line == "\n") {
      transfer->headers_done = true;
      // 400 to 599 is final (never followed, no 1xx): stop before its body.
      const auto& kept = transfer->request->error_bodies_read;
      if (transfer->request->skip_error_body && is_error_status(transfer->status) &&
          std::find(kept.begin(), kept.end(), transfer->status) == kept.end()) {
        transfer->stopped_at_status = true;
        return false;
      }
      if (is_redirect(*transfer) && !accept_redirect(*transfer)) return false;
      return !body_follows(*transfer) || accept_announced_body(*transfer);
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    auto name = line.substr(0, colon);
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    transfer->response->headers.push_back({std::string(name), std::string(value)});
    return true;
  });
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// Connection, DNS and TLS-session caches shared by all requests of a client.
struct Client::Shared {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  Shared() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() { curl_share_cleanup(share); }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

std::expected<Client, std::string> Client::create(ClientOptions options) {
  static std::once_flag global_init;
  CURLcode init_result = CURLE_OK;
  std::call_once(global_init, [&] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_result != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(init_result)));
  auto shared = std::make_unique<Shared>();
  if (shared->share == nullptr) return std::unexpected(std::string("could not create the HTTP client"));
  return Client(std::move(shared), options);
}

Client::Client(std::unique_ptr<Shared> shared, ClientOptions options)
    : shared_(std::move(shared)), options_(options) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

std::expected<Response, TransportError> Client::exchange(const Request& request) const {
  for (const auto& header : request.headers) {
    if (!valid_header_value(header.value)) {
      return std::unexpected(TransportError{"error building request for url (" + request.url +
                                            "): invalid value for header `" + header.name + "`"});
    }
  }
  EasyHandle easy;
  if (easy.handle == nullptr) return std::unexpected(TransportError{"error building request for url (" + request.url + ")"});
  CURL* h = easy.handle;
  Response response;
  const bool follow = options_.max_redirects > 0 && request.follow_redirects;
  Transfer transfer{
      .response = &response, .request = &request, .following_redirects = follow, .current_url = request.url};
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  // Only the protocols the program speaks, also after redirects.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // curl would otherwise add "Expect: 100-continue" to large uploads.
  HeaderList headers;
  headers.add("Expect:");
  for (const auto& header : request.headers) headers.add(header.name + ": " + header.value);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  if (follow) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, options_.max_redirects);
  }
  if (options_.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout->count()));
  }
  if (request.stall_timeout) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  } else if (options_.total_timeout) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout->count()));
  }

  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  auto final_url = [&] {
    char* address = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &address) == CURLE_OK && address != nullptr) return std::string(address);
    return request.url;
  };
  CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK && transfer.stopped_at_status) {
    response.status = transfer.status;
    response.url = final_url();
    return response;
  }
  if (result != CURLE_OK) {
    std::string detail = transfer.stop_reason         ? *transfer.stop_reason
                         : error_buffer[0] != '\0' ? std::string(error_buffer)
                                                   : std::string(curl_easy_strerror(result));
    TransportError error{"error sending request for url (" + request.url + "): " + detail,
                         transfer.stop_reason ? transfer.stop_fault : fault_of(result)};
    // A redirect that was about to be followed is no final status.
    if (!transfer.headers_done || transfer.status < 200 || is_redirect(transfer)) return std::unexpected(std::move(error));
    response.status = transfer.status;
    response.body_error = std::move(error.text);
    response.body_fault = error.fault;
    response.url = final_url();
    return response;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.url = final_url();
  return response;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string status_error(long status, std::string_view url) {
  std::string kind = status >= 500 ? "server error" : status >= 400 ? "client error" : "redirection";
  std::string code = std::to_string(status);
  if (auto phrase = reason_phrase(status); !phrase.empty()) code += " " + std::string(phrase);
  return "HTTP status " + kind + " (" + code + ") for url (" + std::string(url) + ")";
}

}  // namespace mirvo::http

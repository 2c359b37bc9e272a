#include "unit/google/google_stand_ins.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/form_urlencoded.hpp"

namespace mirvo::google::testing {
namespace {

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Appends until recv returns 0 (peer closed) or an error, returning whatever arrived until then; a
// reset connection therefore yields a partial or empty string, not a failure.
std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Only the statuses the tests use get their phrase; any other status goes out with the word
// "Status".
std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

// Header names are compared without regard to case, and the first matching pair wins; the value
// was already stripped of leading spaces in answer.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return value;
    }
  }
  return std::nullopt;
}

// The lambda forwards each request the loopback server receives to answer; server_ is declared
// last, so it is built after the maps and mutexes it reaches through `this`.
StandInServer::StandInServer() : server_([this](const auto& received) { return answer(received); }) {}

// Registering a path again replaces its earlier handler.
void StandInServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

void StandInServer::on(const std::string& path, CannedReply reply) {
  // The reply is captured by value, so every request to the path gets the same copy.
  on(path, [reply](const RecordedRequest&) { return reply; });
}

std::string StandInServer::base() const { return server_.base_url(); }

// Returns a snapshot copy, so a test can inspect it while more requests keep arriving.
std::vector<RecordedRequest> StandInServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Matches the path exactly; the query was split off in answer, so "/token?x=1" is recorded under
// "/token".
std::vector<RecordedRequest> StandInServer::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& request : requests()) {
    if (request.path == path) out.push_back(request);
  }
  return out;
}

::mirvo::testing::Reply StandInServer::answer(const ::mirvo::testing::ReceivedRequest& received) {
  RecordedRequest request{.method = received.method, .body = received.body};
  auto question = received.target.find('?');
  request.path = received.target.substr(0, question);
  if (question != std::string::npos) request.query = received.target.substr(question + 1);
  for (const auto& [name, value] : received.headers) {
    // Strips leading spaces from each value; for a value of only spaces, find_first_not_of gives
    // npos, min clamps it to size(), and the result is empty.
    request.headers.emplace_back(name, value.substr(std::min(value.find_first_not_of(' '), value.size())));
  }
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // The handler is copied out so mutex_ is released before it runs, which lets a handler call
    // requests() or on() without deadlocking.
    if (auto it = handlers_.find(request.path); it != handlers_.end()) handler = it->second;
  }
  CannedReply canned;
  {
    // One request at a time, as Google's handlers in the tests expect.
    std::lock_guard lock(answering_);
    // A path with no handler gets 404 with body "{}".
    canned = handler ? handler(request) : CannedReply{404, "{}"};
  }
  using Reply = ::mirvo::testing::Reply;
  // declared_length overrides the real size in Content-Length; for example, a 10-byte body with
  // declared_length 20 announces 20 bytes, and the client sees a cut-off body.
  const std::uint64_t length = canned.declared_length.value_or(canned.body.size());
  Reply reply{.body = canned.body};
  reply.head = "HTTP/1.1 " + std::to_string(canned.status) + " " + reason(canned.status) +
               "\r\nContent-Type: " + canned.content_type + "\r\nContent-Length: " + std::to_string(length) +
               "\r\nConnection: close\r\n\r\n";
  if (canned.silent) reply.mode = Reply::Mode::silent;
  // A stalling reply waits for the client to leave; any other ends its
  // connection once sent, a body shorter than announced cut off there.
  if (canned.stall) {
    // The announced length is forced at least one byte past the body, so a 10-byte body with no
    // declared length announces 11 and the client keeps waiting for more.
    reply.announced_length = std::max<std::uint64_t>(length, canned.body.size() + 1);
  } else {
    reply.framing = Reply::Framing::until_close;
  }
  return reply;
}

GoogleEndpoints endpoints_of(const StandInServer& server) {
  // All four endpoint roles share one base URL, so handlers are told apart only by path.
  return GoogleEndpoints{server.base(), server.base(), server.base(), server.base()};
}

StandInBrowser::StandInBrowser(BrowserMode mode, std::string code, std::string error)
    : mode_(mode), code_(std::move(code)), error_(std::move(error)) {}

// Joins every visit thread before the members they use are destroyed, since each thread calls
// follow on `this`.
StandInBrowser::~StandInBrowser() { join_visits(); }

void StandInBrowser::join_visits() {
  std::vector<std::thread> visits;
  {
    std::lock_guard lock(mutex_);
    // The threads are swapped out under the lock and joined outside it, because follow takes
    // mutex_ at its end and joining while holding it would deadlock.
    visits.swap(threads_);
  }
  for (auto& visit : visits) visit.join();
}

UrlOpener StandInBrowser::opener() {
  // Records the URL and starts a visit thread, then reports success at once without waiting for
  // the visit.
  return [this](const std::string& url) -> std::expected<void, std::string> {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    threads_.emplace_back([this, url] { follow(url); });
    return {};
  };
}

std::vector<std::string> StandInBrowser::opened_urls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

std::vector<std::string> StandInBrowser::replies() {
  // Joining first ensures that every started visit has appended its reply.
  join_visits();
  std::lock_guard lock(mutex_);
  return replies_;
}

void StandInBrowser::follow(const std::string& url) {
  // In never mode the visit adds no reply, so replies() stays empty for that URL.
  if (mode_ == BrowserMode::never) return;
  auto query = query_of(url);
  std::string redirect = query["redirect_uri"];
  // "http://127.0.0.1:{port}/oauth/callback"
  auto port_start = redirect.find(':', 5) + 1;
  auto path_start = redirect.find('/', port_start);
  auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(port_start, path_start - port_start)));
  // wrong_state sends a fixed state that differs from the one in the sign-in URL.
  std::string state = mode_ == BrowserMode::wrong_state ? "not-the-state" : query["state"];
  std::string callback_query = mode_ == BrowserMode::error
                                   ? form::serialize({{"state", state}, {"error", error_}})
                                   : form::serialize({{"state", state}, {"code", code_}, {"scope", "email openid"}});
  std::string request = "GET " + redirect.substr(path_start) + "?" + callback_query +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: stand-in\r\n\r\n";
  auto reply = exchange_raw(port, request);
  std::lock_guard lock(mutex_);
  // "<no connection>" marks a visit whose callback port refused the connection.
  replies_.push_back(reply.value_or("<no connection>"));
}

std::optional<std::string> exchange_raw(std::uint16_t port, const std::string& bytes, bool shut_down_after) {
  int fd = connect_loopback(port);
  if (fd < 0) return std::nullopt;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // MSG_NOSIGNAL avoids SIGPIPE when the peer has already closed; the loop resends after partial
    // writes and stops sending on an error, but still reads whatever reply came.
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closing the write side lets the peer read end-of-file, for example to test an empty request.
  if (shut_down_after) ::shutdown(fd, SHUT_WR);
  std::string reply = read_to_end(fd);
  ::close(fd);
  return reply;
}

// Tests use this after a wait to check that the callback listener is closed.
bool port_accepts(std::uint16_t port) {
  int fd = connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> out;
  auto question = url.find('?');
  if (question == std::string::npos) return out;
  // The map keeps the last value of a repeated key.
  for (auto& [key, value] : form::parse(std::string_view(url).substr(question + 1))) out[key] = value;
  return out;
}

}  // namespace mirvo::google::testing

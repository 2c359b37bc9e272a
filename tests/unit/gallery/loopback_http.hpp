// A small HTTP/1.1 server on 127.0.0.1 for stand-ins of outside services:
// one thread per connection, keep-alive, every request recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mirvo::gallery::testing {

// Name and value are the text on either side of the first colon of a header line; serve keeps the
// name's case as sent and drops only one leading blank from the value.
struct HeaderLine {
  std::string name;
  std::string value;
};

// One request as serve parsed it; the copy kept in the server's list has an empty body when
// request bodies are not kept, but the handler always gets the full one.
struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<HeaderLine> headers;
  std::string body;

  // Names are compared without regard to case and the first match wins, so
  // header("content-length") finds a line sent as "Content-Length"; a repeated header returns only
  // its first value.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& h : headers) {
      if (std::equal(h.name.begin(), h.name.end(), name.begin(), name.end(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return h.value;
      }
    }
    return std::nullopt;
  }
};

// The handler's answer; serve combines mode, framing and announced_length into what is actually
// written to the socket.
struct Reply {
  enum class Mode {
    normal,
    close_without_reply,  // the connection is closed, nothing is sent
    stall_body,           // headers and a first part of the body, then silence
    // With chunked framing the closing zero chunk is never sent, so the stream has no end.
    endless_body,         // `body` again and again until the client leaves
  };
  // How the end of the body is told.
  enum class Framing {
    content_length,
    chunked,      // each piece of the body one chunk
    until_close,  // no length at all: the body ends when the connection closes
  };
  int status = 200;
  std::vector<HeaderLine> headers;
  std::string body;
  Mode mode = Mode::normal;
  Framing framing = Framing::content_length;
  // Sent as Content-Length in place of the body's size. A larger one is a
  // lie: the body is sent, then nothing more until the client leaves.
  std::optional<std::uint64_t> announced_length = std::nullopt;
};

using Handler = std::function<Reply(const ReceivedRequest&)>;

class LoopbackServer {
public:
  // Binding to port 0 lets the kernel pick a free port, read back with getsockname; the acceptor
  // starts only after port_ is set.
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // Order matters: stopping_ makes a failing accept return, shutting the listener wakes it, and
  // joining the acceptor before moving connections_ means no thread is added afterwards. Shutting
  // the open sockets wakes serve threads blocked in recv or send, and the joins happen outside the
  // lock because finish needs mutex_.
  ~LoopbackServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_sockets_) ::shutdown(fd, SHUT_RDWR);
      threads = std::move(connections_);
    }
    for (auto& t : threads) t.join();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A copy taken under the lock, so a test can read it while connections are still being served.
  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Benchmarks send hundreds of megabytes: keep only the request heads.
  void keep_request_bodies(bool keep) { keep_bodies_ = keep; }

private:
  // Registering the socket and starting its thread under the lock, after checking stopping_, means
  // the destructor either sees the connection or it is closed here.
  void accept_loop() {
    for (;;) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_sockets_.push_back(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Loops over partial sends; MSG_NOSIGNAL makes a vanished client an error return rather than
  // SIGPIPE. Returns false on an error or a zero-byte send.
  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Serves requests one after another on one connection; bytes read past one request stay in
  // buffer as the start of the next.
  void serve(int fd) {
    std::string buffer;
    char chunk[65536];
    auto fill = [&]() {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    };
    for (;;) {
      std::size_t end;
      // The head ends at the first blank line; reading stops and the connection closes if the
      // client leaves first.
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return finish(fd);
      }
      ReceivedRequest request;
      std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      std::size_t line_end = head.find("\r\n");
      std::string request_line = head.substr(0, line_end);
      // The request line is split at its first two spaces: "GET /a?b=1 HTTP/1.1" gives method GET
      // and target /a?b=1.
      auto first = request_line.find(' ');
      auto second = request_line.find(' ', first + 1);
      request.method = request_line.substr(0, first);
      request.target = request_line.substr(first + 1, second - first - 1);
      std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
      std::size_t content_length = 0;
      while (at < head.size()) {
        std::size_t next = head.find("\r\n", at);
        if (next == std::string::npos) next = head.size();
        std::string line = head.substr(at, next - at);
        at = next + 2;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // One blank after the colon, as clients write it; the rest is kept
        // so tests can see values exactly as sent.
        if (value.starts_with(' ')) value.erase(0, 1);
        std::string name = line.substr(0, colon);
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Only Content-Length sets how much body is read; without it the body is empty.
        if (lower == "content-length") content_length = std::stoul(value);
        request.headers.push_back({std::move(name), std::move(value)});
      }
      while (buffer.size() < content_length) {
        if (!fill()) return finish(fd);
      }
      request.body = buffer.substr(0, content_length);
      buffer.erase(0, content_length);
      {
        // Recorded before the handler runs, so a test sees the request even when the reply closes
        // the connection.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!keep_bodies_) requests_.back().body.clear();
      }
      Reply reply = handler_(request);
      if (reply.mode == Reply::Mode::close_without_reply) return finish(fd);
      // The reason phrase is always the fixed word Status, whatever the code.
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
      for (const auto& h : reply.headers) out += h.name + ": " + h.value + "\r\n";
      std::uint64_t announced = reply.announced_length.value_or(reply.body.size());
      // A stalled body announces more than is sent: a 10-byte body is announced as 1040 bytes, so
      // the client keeps waiting.
      if (reply.mode == Reply::Mode::stall_body) announced = reply.body.size() * 4 + 1000;
      switch (reply.framing) {
        case Reply::Framing::content_length: out += "Content-Length: " + std::to_string(announced) + "\r\n"; break;
        case Reply::Framing::chunked: out += "Transfer-Encoding: chunked\r\n"; break;
        case Reply::Framing::until_close: out += "Connection: close\r\n"; break;
      }
      out += "\r\n";
      const bool chunked = reply.framing == Reply::Framing::chunked;
      // The whole body goes as a single chunk; an empty body gives no chunk, only the terminator.
      const std::string piece = chunked ? chunk_of(reply.body) : reply.body;
      // A HEAD reply carries headers only and the connection stays open for the next request.
      if (request.method != "HEAD") out += piece;
      if (request.method != "HEAD" && chunked && reply.mode != Reply::Mode::endless_body) out += "0\r\n\r\n";
      if (!send_all(fd, out)) return finish(fd);
      if (request.method == "HEAD") continue;
      if (reply.mode == Reply::Mode::endless_body) {
        // Sends the same piece until the client leaves or the server stops.
        while (!stopping_ && send_all(fd, piece)) {
        }
        return finish(fd);
      }
      if (reply.framing == Reply::Framing::until_close) return finish(fd);
      // The client still expects bytes here; polling every 50 ms lets the loop notice stopping_ or
      // the client closing.
      if (reply.mode == Reply::Mode::stall_body || announced > reply.body.size()) {
        // Say nothing more until the client gives up or the server stops.
        while (!stopping_) {
          pollfd p{fd, POLLIN, 0};
          // Readable with recv at zero or below means the client closed; any data it sends is
          // discarded.
          if (::poll(&p, 1, 50) > 0 && ::recv(fd, chunk, sizeof chunk, 0) <= 0) break;
        }
        return finish(fd);
      }
    }
  }

  // One chunk: the size in hex, then the data, so a 26-byte body becomes "1a\r\n", the body and
  // "\r\n".
  static std::string chunk_of(const std::string& data) {
    if (data.empty()) return {};
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
  }

  // The fd leaves the list before it is closed, so the destructor never shuts down a number the
  // system may have reused.
  void finish(int fd) {
    std::lock_guard lock(mutex_);
    open_sockets_.erase(std::remove(open_sockets_.begin(), open_sockets_.end(), fd), open_sockets_.end());
    ::close(fd);
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> keep_bodies_{true};
  std::thread acceptor_;
  // Guards open_sockets_, connections_ and requests_, shared by the acceptor, the connection
  // threads and the test.
  mutable std::mutex mutex_;
  std::vector<int> open_sockets_;
  std::vector<std::thread> connections_;
  std::vector<ReceivedRequest> requests_;
};

// A port on 127.0.0.1 on which nothing listens (bound, then released).
inline int closed_loopback_port() {
  // Binding to port 0 and closing releases a free port; connecting to it is refused unless another
  // socket takes it meanwhile.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace mirvo::gallery::testing

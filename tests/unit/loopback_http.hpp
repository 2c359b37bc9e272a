// A small HTTP/1.1 server on 127.0.0.1 for stand-ins of outside services
// (storage, Google, the photo-number function): one thread per connection,
// keep-alive, every request recorded. It can throttle itself like a slow link
// shared by all its connections.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mirvo::testing {

struct HeaderLine {
  std::string name;
  std::string value;
};

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<HeaderLine> headers;
  std::string body;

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

struct Reply {
  enum class Mode {
    normal,
    close_without_reply,  // the connection is closed, nothing is sent
    reset_connection,     // the connection is reset (RST), nothing is sent
    silent,               // nothing is sent, not even the head, until the client leaves
    stall_body,           // headers and a first part of the body, then silence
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
  // Sent as written in place of the status line, the headers and the blank
  // line (a head of any shape); the body follows.
  std::optional<std::string> head = std::nullopt;
};

using Handler = std::function<Reply(const ReceivedRequest&)>;

// One direction of a slow link, shared by every connection: at most `rate`
// bytes a second pass (a token bucket holding a tenth of a second), and none
// at all while the rate is 0. Unlimited until a rate is set.
class Throttle {
public:
  void set_rate(std::optional<std::size_t> bytes_per_second) {
    std::lock_guard lock(mutex_);
    rate_ = bytes_per_second;
    tokens_ = 0;
    refilled_ = std::chrono::steady_clock::now();
    changed_.notify_all();
  }

  // How many of `wanted` bytes may pass now, waiting until at least one may;
  // 0 once `stopping` is set.
  std::size_t take(std::size_t wanted, const std::atomic<bool>& stopping) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping) return 0;
      if (!rate_) return wanted;
      auto now = std::chrono::steady_clock::now();
      double burst = std::max(1.0, *rate_ / 10.0);
      tokens_ = std::min(burst, tokens_ + std::chrono::duration<double>(now - refilled_).count() * *rate_);
      refilled_ = now;
      if (tokens_ >= 1) {
        auto granted = std::min(wanted, static_cast<std::size_t>(tokens_));
        tokens_ -= static_cast<double>(granted);
        return granted;
      }
      auto wait = *rate_ == 0 ? std::chrono::milliseconds(50)
                              : std::chrono::milliseconds(static_cast<long>(1000.0 / *rate_) + 1);
      changed_.wait_for(lock, std::min(wait, std::chrono::milliseconds(50)));
    }
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::size_t> rate_;
  double tokens_ = 0;
  std::chrono::steady_clock::time_point refilled_ = std::chrono::steady_clock::now();
};

class LoopbackServer {
public:
  // `host`: another address of the loopback network (127.0.0.2) stands for
  // a host elsewhere.
  explicit LoopbackServer(Handler handler, std::string host = "127.0.0.1")
      : handler_(std::move(handler)), host_(std::move(host)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, host_.c_str(), &address.sin_addr);
    address.sin_port = 0;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
      throw std::runtime_error("cannot listen on " + host_);
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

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
  std::string base_url() const { return "http://" + host_ + ":" + std::to_string(port_); }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Benchmarks send hundreds of megabytes: keep only the request heads.
  void keep_request_bodies(bool keep) { keep_bodies_ = keep; }

  // The link's speed towards the server (what it reads) and from it (what it
  // sends), in bytes a second for all connections together; 0 stops that
  // direction, none lifts the limit.
  void throttle_receiving(std::optional<std::size_t> bytes_per_second) {
    // A small receive buffer, so that the client's bytes wait on its side
    // of the link as they would on a slow one.
    small_receive_buffer_ = bytes_per_second.has_value();
    if (small_receive_buffer_) {
      // Connections take it over from the listener when they are made.
      int size = SMALL_RECEIVE_BUFFER;
      ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    receiving_.set_rate(bytes_per_second);
  }
  void throttle_sending(std::optional<std::size_t> bytes_per_second) { sending_.set_rate(bytes_per_second); }

private:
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
      if (small_receive_buffer_) {
        int size = SMALL_RECEIVE_BUFFER;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      }
      open_sockets_.push_back(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      std::size_t allowed = sending_.take(data.size(), stopping_);
      if (allowed == 0) return false;
      ssize_t n = ::send(fd, data.data(), allowed, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve(int fd) {
    std::string buffer;
    char chunk[65536];
    auto fill = [&]() {
      std::size_t allowed = receiving_.take(sizeof chunk, stopping_);
      if (allowed == 0) return false;
      ssize_t n = ::recv(fd, chunk, allowed, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    };
    for (;;) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return finish(fd);
      }
      ReceivedRequest request;
      std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      std::size_t line_end = head.find("\r\n");
      std::string request_line = head.substr(0, line_end);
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
        if (lower == "content-length") content_length = std::stoul(value);
        request.headers.push_back({std::move(name), std::move(value)});
      }
      while (buffer.size() < content_length) {
        if (!fill()) return finish(fd);
      }
      request.body = buffer.substr(0, content_length);
      buffer.erase(0, content_length);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!keep_bodies_) requests_.back().body.clear();
      }
      Reply reply = handler_(request);
      if (reply.mode == Reply::Mode::close_without_reply) return finish(fd);
      if (reply.mode == Reply::Mode::reset_connection) {
        linger abort{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        return finish(fd);
      }
      if (reply.mode == Reply::Mode::silent) {
        wait_for_client_to_leave(fd);
        return finish(fd);
      }
      std::uint64_t announced = reply.announced_length.value_or(reply.body.size());
      if (reply.mode == Reply::Mode::stall_body) announced = reply.body.size() * 4 + 1000;
      std::string out;
      if (reply.head) {
        out = *reply.head;
      } else {
        out = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
        for (const auto& h : reply.headers) out += h.name + ": " + h.value + "\r\n";
        switch (reply.framing) {
          case Reply::Framing::content_length: out += "Content-Length: " + std::to_string(announced) + "\r\n"; break;
          case Reply::Framing::chunked: out += "Transfer-Encoding: chunked\r\n"; break;
          case Reply::Framing::until_close: out += "Connection: close\r\n"; break;
        }
        out += "\r\n";
      }
      const bool chunked = reply.framing == Reply::Framing::chunked;
      const std::string piece = chunked ? chunk_of(reply.body) : reply.body;
      if (request.method != "HEAD") out += piece;
      if (request.method != "HEAD" && chunked && reply.mode != Reply::Mode::endless_body) out += "0\r\n\r\n";
      if (!send_all(fd, out)) return finish(fd);
      if (request.method == "HEAD") continue;
      if (reply.mode == Reply::Mode::endless_body) {
        while (!stopping_ && send_all(fd, piece)) {
        }
        return finish(fd);
      }
      if (reply.framing == Reply::Framing::until_close) return finish(fd);
      if (reply.mode == Reply::Mode::stall_body || announced > reply.body.size()) {
        wait_for_client_to_leave(fd);
        return finish(fd);
      }
    }
  }

  // Says nothing more until the client gives up or the server stops.
  void wait_for_client_to_leave(int fd) {
    char chunk[4096];
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::recv(fd, chunk, sizeof chunk, 0) <= 0) return;
    }
  }

  static std::string chunk_of(const std::string& data) {
    if (data.empty()) return {};
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
  }

  void finish(int fd) {
    std::lock_guard lock(mutex_);
    open_sockets_.erase(std::remove(open_sockets_.begin(), open_sockets_.end(), fd), open_sockets_.end());
    ::close(fd);
  }

  Handler handler_;
  std::string host_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> keep_bodies_{true};
  static constexpr int SMALL_RECEIVE_BUFFER = 64 * 1024;
  std::atomic<bool> small_receive_buffer_{false};
  Throttle receiving_;
  Throttle sending_;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<int> open_sockets_;
  std::vector<std::thread> connections_;
  std::vector<ReceivedRequest> requests_;
};

// A port on 127.0.0.1 on which nothing listens (bound, then released).
inline int closed_loopback_port() {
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

}  // namespace mirvo::testing

// Plain TCP sockets (POSIX), each holding its descriptor: a listener bound
// to an IPv4 address and the connections it accepts. Errors are
// files::os_error_text's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "support/fd.hpp"

namespace mirvo::net {

class TcpStream {
public:
  explicit TcpStream(files::Fd fd) : fd_(std::move(fd)) {}

  std::expected<void, std::string> set_nonblocking(bool on);
  std::expected<void, std::string> set_read_timeout(std::chrono::milliseconds timeout);
  // One receive; 0 means the peer closed its side.
  std::expected<std::size_t, std::string> read_some(std::span<char> buffer);
  // Repeats partial writes until everything is written.
  std::expected<void, std::string> write_all(std::string_view bytes);
  void close();

private:
  files::Fd fd_;
};

class TcpListener {
public:
  // Binds and listens on `address` (dotted IPv4) and `port` (0: the system picks one).
  static std::expected<TcpListener, std::string> bind(std::string_view address, std::uint16_t port);

  std::expected<std::uint16_t, std::string> local_port() const;
  std::expected<void, std::string> set_nonblocking(bool on);
  // In non-blocking mode, std::nullopt when no connection is waiting. The
  // accepted connection is always in blocking mode.
  std::expected<std::optional<TcpStream>, std::string> accept();
  void close();

private:
  explicit TcpListener(files::Fd fd) : fd_(std::move(fd)) {}
  files::Fd fd_;
};

}  // namespace mirvo::net

// Plain TCP sockets (POSIX) in RAII wrappers: a listener bound to an IPv4
// address and the connections it accepts. Errors are the system's message
// followed by " (os error N)".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mirvo::net {

std::string os_error_text(int error_number);

class TcpStream {
public:
  explicit TcpStream(int fd) : fd_(fd) {}
  ~TcpStream();
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  std::expected<void, std::string> set_nonblocking(bool on);
  std::expected<void, std::string> set_read_timeout(std::chrono::milliseconds timeout);
  // One receive; 0 means the peer closed its side.
  std::expected<std::size_t, std::string> read_some(std::span<char> buffer);
  // Repeats partial writes until everything is written.
  std::expected<void, std::string> write_all(std::string_view bytes);
  void close();

private:
  int fd_ = -1;
};

class TcpListener {
public:
  // Binds and listens on `address` (dotted IPv4) and `port` (0: the system picks one).
  static std::expected<TcpListener, std::string> bind(std::string_view address, std::uint16_t port);
  ~TcpListener();
  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  std::expected<std::uint16_t, std::string> local_port() const;
  std::expected<void, std::string> set_nonblocking(bool on);
  // In non-blocking mode, std::nullopt when no connection is waiting. The
  // accepted connection is always in blocking mode.
  std::expected<std::optional<TcpStream>, std::string> accept();
  void close();

private:
  explicit TcpListener(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace mirvo::net

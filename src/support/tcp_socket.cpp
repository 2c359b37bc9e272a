/*
 * Wraps POSIX TCP sockets: TcpListener::bind creates, binds and listens on an IPv4 socket, and
 * accept hands each connection out as a TcpStream holding its own descriptor. Each failure becomes
 * os_error_text's string right after the failing call, while errno still holds its code. Both
 * classes close by assigning an empty Fd.
 */
#include "support/tcp_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/os_error.hpp"

namespace mirvo::net {
namespace {

// Reads errno, so it must follow the failing call with nothing in between.
std::unexpected<std::string> last_error() { return std::unexpected(files::os_error_text(errno)); }

std::expected<void, std::string> set_fd_nonblocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return last_error();
  // Only O_NONBLOCK changes; the other status flags are written back as read.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (fcntl(fd, F_SETFL, flags) < 0) return last_error();
  return {};
}

}  // namespace

void TcpStream::close() { fd_ = files::Fd(); }

std::expected<void, std::string> TcpStream::set_nonblocking(bool on) { return set_fd_nonblocking(fd_.get(), on); }

std::expected<void, std::string> TcpStream::set_read_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  // Splits milliseconds for timeval: 2500 gives 2 s and 500000 µs. When the timeout runs out, recv
  // fails with EAGAIN and read_some returns that as an error.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0) return last_error();
  return {};
}

std::expected<std::size_t, std::string> TcpStream::read_some(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    // Only an interrupted call is retried; EAGAIN from a timeout or non-blocking mode comes back
    // as error text.
    if (errno != EINTR) return last_error();
  }
}

std::expected<void, std::string> TcpStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A partial send moves the view on: 10 bytes with 4 accepted leave 6 for the next send.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<TcpListener, std::string> TcpListener::bind(std::string_view address, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  std::string text(address);
  // Only dotted IPv4 text is accepted; a name such as "localhost" is refused.
  if (inet_pton(AF_INET, text.c_str(), &addr.sin_addr) != 1) {
    return std::unexpected("invalid IPv4 address " + text);
  }
  files::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return last_error();
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) return last_error();
  if (::listen(fd.get(), 128) < 0) return last_error();
  return TcpListener(std::move(fd));
}

void TcpListener::close() { fd_ = files::Fd(); }

std::expected<std::uint16_t, std::string> TcpListener::local_port() const {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  if (getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &length) < 0) return last_error();
  // After bind with port 0, this tells which port the system picked.
  return ntohs(addr.sin_port);
}

std::expected<void, std::string> TcpListener::set_nonblocking(bool on) { return set_fd_nonblocking(fd_.get(), on); }

std::expected<std::optional<TcpStream>, std::string> TcpListener::accept() {
  for (;;) {
    // accept4 without SOCK_NONBLOCK: the connection starts in blocking mode.
    int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return std::optional<TcpStream>(TcpStream(files::Fd(fd)));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<TcpStream>();
    return last_error();
  }
}

}  // namespace mirvo::net

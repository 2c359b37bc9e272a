// The loopback listener's request reading on any bytes, through a real
// connected socket pair: whatever arrives gives the code or an error text,
// and a code is only handed over after the success page went out.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "google/oauth_callback.hpp"

using namespace mirvo;

namespace {

constexpr std::string_view STATE = "fuzz_state-0123456789abcdefghijklmnopqr";

// Everything the handler wrote back, once it has closed its side.
std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // More than one receive takes is never read; keep the socket buffer from filling.
  if (size > 2 * google::OAUTH_CALLBACK_READ_LIMIT) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  if (size > 0 && send(fds[1], data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  shutdown(fds[1], SHUT_WR);

  std::expected<std::string, std::string> result;
  {
    net::TcpStream connection{files::Fd(fds[0])};
    result = google::handle_oauth_callback(connection, STATE);
  }
  std::string reply = drain(fds[1]);
  close(fds[1]);

  if (result) {
    if (!reply.starts_with("HTTP/1.1 200 OK\r\n")) std::abort();
  } else if (result.error().empty() || reply.starts_with("HTTP/1.1 200 OK\r\n")) {
    std::abort();
  }
  return 0;
}

// The one-shot loopback HTTP server that receives Google's redirect after
// the sign-in: one connection, one read, the state check, a short Turkish
// reply page, then the listener is closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "support/tcp_socket.hpp"

namespace mirvo::google {

inline constexpr std::chrono::seconds OAUTH_CALLBACK_TIMEOUT{300};
inline constexpr std::chrono::milliseconds OAUTH_ACCEPT_POLL_INTERVAL{120};
inline constexpr std::chrono::seconds OAUTH_CALLBACK_READ_TIMEOUT{3};
inline constexpr std::size_t OAUTH_CALLBACK_READ_LIMIT = 8192;

enum class CallbackOutcome { success, failure };

// Blocks until the first connection has been handled or `timeout` has passed
// (the constant; tests pass a shorter one). Returns the authorization code or
// the error text. The listener is closed on every road out.
std::expected<std::string, std::string> wait_for_oauth_callback(
    net::TcpListener listener, std::string expected_state,
    std::chrono::milliseconds timeout = OAUTH_CALLBACK_TIMEOUT);

// Reads one request from an accepted connection and answers it.
std::expected<std::string, std::string> handle_oauth_callback(net::TcpStream& connection,
                                                              std::string_view expected_state);

// The whole HTTP reply (head and body) for an outcome.
std::string oauth_callback_page(CallbackOutcome outcome);
// Writes the reply; a failed write is ignored.
void write_oauth_callback_page(net::TcpStream& connection, CallbackOutcome outcome);

}  // namespace mirvo::google

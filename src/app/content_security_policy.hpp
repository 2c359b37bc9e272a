// The page's content-security policy, built from the cloud project's address.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace mirvo::app {

// The cloud project's origin and its web-socket twin: "https://h[:p]" with
// "wss://h[:p]", or "http://h[:p]" with "ws://h[:p]" for a plain-http
// development stack.
struct CloudOrigins {
  std::string http;
  std::string ws;
};
std::expected<CloudOrigins, std::string> cloud_origins(std::string_view cloud_project_url);

std::expected<std::string, std::string> content_security_policy(std::string_view cloud_project_url);

}  // namespace mirvo::app

#include "app/content_security_policy.hpp"

namespace mirvo::app {

std::expected<CloudOrigins, std::string> cloud_origins(std::string_view url) {
  std::string_view scheme;
  std::string_view ws;
  if (url.starts_with("https://")) {
    scheme = "https";
    ws = "wss";
  } else if (url.starts_with("http://")) {
    scheme = "http";
    ws = "ws";
  } else {
    return std::unexpected("the cloud project address is not an http(s) address: \"" + std::string(url) + "\"");
  }
  std::string_view rest = url.substr(scheme.size() + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) authority = authority.substr(authority.rfind('@') + 1);
  bool valid = !authority.empty();
  for (char c : authority) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
    valid = valid && allowed;
  }
  if (!valid) return std::unexpected("the cloud project address has no valid host: \"" + std::string(url) + "\"");
  return CloudOrigins{std::string(scheme) + "://" + std::string(authority),
                      std::string(ws) + "://" + std::string(authority)};
}

std::expected<std::string, std::string> content_security_policy(std::string_view cloud_project_url) {
  auto cloud = cloud_origins(cloud_project_url);
  if (!cloud) return std::unexpected(cloud.error());
  return "default-src 'self'; connect-src 'self' " + cloud->http + " " + cloud->ws +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: asset: http://asset.localhost " + cloud->http;
}

}  // namespace mirvo::app

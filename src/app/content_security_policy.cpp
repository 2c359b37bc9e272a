/*
 * Derives the cloud project's http origin and its web-socket twin from its address, and places
 * both in the page's content-security policy.
 */
#include "app/content_security_policy.hpp"

#include "support/url.hpp"

namespace mirvo::app {

std::expected<CloudOrigins, std::string> cloud_origins(std::string_view cloud_project_url) {
  // Read as the page's client and the HTTP client read it, so the policy
  // names the host they reach.
  auto url = url::parse(cloud_project_url);
  const std::string quoted = "\"" + std::string(cloud_project_url) + "\"";
  // Any parse error other than a relative URL means no valid host; a relative URL falls through to
  // the next check.
  if (!url && url.error() != "relative URL without a base") {
    return std::unexpected("the cloud project address has no valid host: " + quoted);
  }
  if (!url || (url->scheme != "https" && url->scheme != "http")) {
    return std::unexpected("the cloud project address is not an http(s) address: " + quoted);
  }
  const std::string ws = url->scheme == "https" ? "wss" : "ws";
  std::string http = url->origin();
  return CloudOrigins{http, ws + http.substr(url->scheme.size())};
}

std::expected<std::string, std::string> content_security_policy(std::string_view cloud_project_url) {
  auto cloud = cloud_origins(cloud_project_url);
  if (!cloud) return std::unexpected(cloud.error());
  return "default-src 'self'; connect-src 'self' " + cloud->http + " " + cloud->ws +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: asset: http://asset.localhost " + cloud->http;
}

}  // namespace mirvo::app

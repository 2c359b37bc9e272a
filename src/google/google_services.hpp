// Google's hosts and the platform pieces the Google commands use, gathered in
// one place so tests can point them at loopback stand-ins.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace mirvo::google {

// Base addresses (scheme, host, port); the request paths are fixed elsewhere.
struct GoogleEndpoints {
  std::string accounts = "https://accounts.google.com";      // sign-in page
  std::string oauth = "https://oauth2.googleapis.com";       // token endpoint
  std::string userinfo = "https://openidconnect.googleapis.com";
  std::string drive = "https://www.googleapis.com";
};

// Opens an address in the user's browser.
using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;

struct GoogleServices {
  GoogleEndpoints endpoints;
  UrlOpener open_url;
};

}  // namespace mirvo::google

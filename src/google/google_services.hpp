// Google's hosts, the fixed values of Google's that the commands rely on and
// the platform pieces the Google commands use (URL opener, credential
// store), gathered in one place so tests can point them at stand-ins.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/credential_store.hpp"

namespace mirvo::google {

// Google ends the client id of every OAuth client with this domain.
inline constexpr std::string_view GOOGLE_CLIENT_ID_SUFFIX = ".apps.googleusercontent.com";
inline constexpr std::string_view GOOGLE_DRIVE_READONLY_SCOPE = "https://www.googleapis.com/auth/drive.readonly";
inline constexpr std::string_view GOOGLE_OAUTH_SCOPE = "openid email https://www.googleapis.com/auth/drive.readonly";

// Request paths below the base addresses.
inline constexpr std::string_view GOOGLE_AUTH_PATH = "/o/oauth2/v2/auth";
inline constexpr std::string_view GOOGLE_TOKEN_PATH = "/token";
inline constexpr std::string_view GOOGLE_USERINFO_PATH = "/v1/userinfo";
inline constexpr std::string_view GOOGLE_DRIVE_FILES_PATH = "/drive/v3/files";

// Service of the credential entries that hold the refresh tokens (also the
// name of their Secret Service schema).
inline constexpr std::string_view GOOGLE_CREDENTIAL_SERVICE = "com.mirvo.studio.google";
// Longest wait for the keyring; long enough to type a password into an
// unlock prompt.
inline constexpr std::chrono::seconds GOOGLE_CREDENTIAL_TIMEOUT{120};

// Total time of each request to Google (token exchange and refresh, user
// info, each Drive listing page), from connecting to the last body byte, so
// that no peer can hold a command forever.
inline constexpr std::chrono::seconds GOOGLE_REQUEST_TIMEOUT{120};

// Base addresses (scheme, host, port); the request paths above stay.
struct GoogleEndpoints {
  std::string accounts = "https://accounts.google.com";  // sign-in page
  std::string oauth = "https://oauth2.googleapis.com";   // token endpoint
  std::string userinfo = "https://openidconnect.googleapis.com";
  std::string drive = "https://www.googleapis.com";
};

// Opens an address in the user's browser.
using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;

// A store of the refresh tokens: the Secret Service with the schema
// GOOGLE_CREDENTIAL_SERVICE. Its connection is set up once, on first use.
std::shared_ptr<const secrets::CredentialStore> make_google_credential_store();

// Put together by whoever runs the commands (the program's one command
// environment, or a test): nothing here has a default opener or store.
struct GoogleServices {
  GoogleEndpoints endpoints;
  UrlOpener open_url;
  std::shared_ptr<const secrets::CredentialStore> credentials;
  // GOOGLE_REQUEST_TIMEOUT; tests of stalled peers shorten it.
  std::chrono::milliseconds request_timeout = GOOGLE_REQUEST_TIMEOUT;
};

// Address of a request path below a base address ("http://h:1" + "/token").
std::string google_url(std::string_view base, std::string_view path);

}  // namespace mirvo::google

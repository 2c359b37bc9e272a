#include "google/google_services.hpp"

#include "support/uri_launcher.hpp"

namespace mirvo::google {

std::expected<void, std::string> open_in_default_browser(const std::string& url) { return desktop::open_uri(url); }

std::shared_ptr<const secrets::CredentialStore> make_google_credential_store() {
  // One store per process: its connection to the Secret Service is set up
  // once, on first use, whichever command gets there first.
  static const std::shared_ptr<const secrets::CredentialStore> store =
      std::make_shared<const secrets::CredentialStore>(std::string(GOOGLE_CREDENTIAL_SERVICE),
                                                       GOOGLE_CREDENTIAL_TIMEOUT);
  return store;
}

std::string google_url(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

}  // namespace mirvo::google

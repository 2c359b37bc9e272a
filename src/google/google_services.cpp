#include "google/google_services.hpp"

#include "support/uri_launcher.hpp"

namespace mirvo::google {

std::expected<void, std::string> open_in_default_browser(const std::string& url) { return desktop::open_uri(url); }

std::shared_ptr<const secrets::CredentialStore> make_google_credential_store() {
  return std::make_shared<const secrets::CredentialStore>(std::string(GOOGLE_CREDENTIAL_SERVICE),
                                                          GOOGLE_CREDENTIAL_TIMEOUT);
}

std::string google_url(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

std::string drive_media_url(const GoogleEndpoints& endpoints, std::string_view encoded_file_id) {
  return google_url(endpoints.drive, GOOGLE_DRIVE_FILES_PATH) + "/" + std::string(encoded_file_id) + "?alt=media";
}

}  // namespace mirvo::google

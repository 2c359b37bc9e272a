/*
 * Builds the refresh-token credential store and joins a base address to a request path.
 */
#include "google/google_services.hpp"

namespace mirvo::google {

std::shared_ptr<const secrets::CredentialStore> make_google_credential_store() {
  return std::make_shared<const secrets::CredentialStore>(std::string(GOOGLE_CREDENTIAL_SERVICE),
                                                          GOOGLE_CREDENTIAL_TIMEOUT);
}

std::string google_url(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

}  // namespace mirvo::google

// connect_google_drive: signs a Google account in through the browser and
// keeps its refresh token in the credential store.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "google/google_services.hpp"
#include "runtime/runtime.hpp"
#include "support/json.hpp"

namespace mirvo::google {

struct GoogleDriveConnection {
  std::string email;
  std::optional<std::string> display_name;
  std::vector<std::string> scopes;
};

json::Json write_drive_connection(const GoogleDriveConnection& connection);

std::expected<GoogleDriveConnection, std::string> connect_google_drive(std::string client_id,
                                                                      std::string client_secret,
                                                                      const GoogleServices& services,
                                                                      runtime::Runtime& runtime);

// The same with another deadline for the redirect wait (tests only).
std::expected<GoogleDriveConnection, std::string> connect_google_drive_with_deadline(
    std::string client_id, std::string client_secret, const GoogleServices& services, runtime::Runtime& runtime,
    std::chrono::milliseconds callback_timeout);

}  // namespace mirvo::google

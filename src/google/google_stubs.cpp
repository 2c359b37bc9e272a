// Temporary definitions so the command table links while the Google commands
// are being written; replaced file by file.
#include "google/drive_commands.hpp"
#include "google/drive_connection.hpp"

namespace mirvo::google {

// Each writer ignores its argument and returns an empty JSON object or array, so output of the
// right shape is always produced.
json::Json write_drive_connection(const GoogleDriveConnection&) { return json::Json::object(); }
json::Json write_drive_folders(const std::vector<GoogleDriveFolder>&) { return json::Json::array(); }
json::Json write_drive_photos(const std::vector<GoogleDrivePhoto>&) { return json::Json::array(); }
// Each of these commands returns an error text that names its function. It reads none of its
// arguments and makes no request through the services or the runtime.
std::expected<GoogleDriveConnection, std::string> connect_google_drive(std::string, std::string,
                                                                      const GoogleServices&, bridge::Runtime&) {
  return std::unexpected(std::string("connect_google_drive is not built yet"));
}
std::expected<std::vector<GoogleDriveFolder>, std::string> list_google_drive_folders(
    std::string, std::string, std::string, std::optional<std::string>, const GoogleServices&) {
  return std::unexpected(std::string("list_google_drive_folders is not built yet"));
}
std::expected<std::vector<GoogleDrivePhoto>, std::string> list_google_drive_photos(
    std::string, std::string, std::string, std::string, const GoogleServices&) {
  return std::unexpected(std::string("list_google_drive_photos is not built yet"));
}

}  // namespace mirvo::google

#include "google/token_refresh.hpp"

namespace mirvo::google {
// Refreshing fails in the same way: a text naming this function, with no request sent.
std::expected<std::string, std::string> refresh_google_access_token(const std::string&, const GoogleOAuthConfig&,
                                                                   const GoogleServices&) {
  return std::unexpected(std::string("refresh_google_access_token is not built yet"));
}
}  // namespace mirvo::google

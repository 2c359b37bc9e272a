/*
 * Lists a Google Drive account's folders or photos and turns the results into JSON. Each listing
 * builds the OAuth config from the client id and secret, refreshes an access token for the trimmed
 * email, then runs one paged file search through list_drive_files with a query naming the parent
 * folder. The raw GoogleDriveFile records are then moved into folder or photo records, and the
 * write functions render those as JSON objects and arrays. Any failing step returns its error text
 * unchanged, and nothing is kept between calls.
 */
#include "google/drive_commands.hpp"

#include <charconv>

#include "google/oauth_client.hpp"
#include "google/token_refresh.hpp"
#include "support/text.hpp"

namespace mirvo::google {
namespace {

// Writes JSON null for an absent value rather than leaving the key out, so every written object
// has the same set of keys.
json::Json optional_text(const std::optional<std::string>& value) {
  return value ? json::Json(*value) : json::Json(nullptr);
}

// An empty id or one holding a quote would not stay inside the quoted id
// of the search expression.
bool usable_drive_id(std::string_view id) { return !id.empty() && id.find('\'') == std::string_view::npos; }

}  // namespace

// The text is checked by hand first because std::from_chars takes no leading plus and stops early
// at other characters. For example, "+42" leaves digits "42" and gives 42, a lone "-" leaves no
// digits and gives nullopt, and twenty nines pass the digit check but from_chars reports
// result_out_of_range, so they give nullopt as well.
std::optional<std::int64_t> parse_size_bytes(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsed with its sign so that the lowest value fits as well.
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (error != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

// Taking the files by value lets each id, name, time and parent list be moved across; the mime
// type and size are dropped because a folder record has no place for them.
std::vector<GoogleDriveFolder> to_google_drive_folders(std::vector<GoogleDriveFile> files) {
  std::vector<GoogleDriveFolder> folders;
  folders.reserve(files.size());
  for (auto& file : files) {
    folders.push_back({std::move(file.id), std::move(file.name), std::move(file.modified_time), std::move(file.parents)});
  }
  return folders;
}

std::vector<GoogleDrivePhoto> to_google_drive_photos(std::vector<GoogleDriveFile> files) {
  std::vector<GoogleDrivePhoto> photos;
  photos.reserve(files.size());
  for (auto& file : files) {
    // A size that is absent or fails to parse becomes an absent size rather than failing the whole
    // listing.
    std::optional<std::int64_t> size = file.size ? parse_size_bytes(*file.size) : std::nullopt;
    // A file with no mime type is recorded as image/jpeg, so a photo's mime_type is never empty of
    // a value.
    photos.push_back({std::move(file.id), std::move(file.name), file.mime_type ? std::move(*file.mime_type) : "image/jpeg",
                      size, std::move(file.modified_time)});
  }
  return photos;
}

json::Json write_google_drive_folder(const GoogleDriveFolder& folder) {
  json::Json out = json::Json::object();
  out["id"] = folder.id;
  out["name"] = folder.name;
  out["modifiedTime"] = optional_text(folder.modified_time);
  // parents is always written as an array, empty when the folder has none, never as null.
  out["parents"] = json::Json::array();
  for (const auto& parent : folder.parents) out["parents"].push_back(parent);
  return out;
}

json::Json write_google_drive_photo(const GoogleDrivePhoto& photo) {
  json::Json out = json::Json::object();
  out["id"] = photo.id;
  out["name"] = photo.name;
  out["mimeType"] = photo.mime_type;
  // Null here covers both a size Drive did not send and one parse_size_bytes refused.
  out["sizeBytes"] = photo.size_bytes ? json::Json(*photo.size_bytes) : json::Json(nullptr);
  out["modifiedTime"] = optional_text(photo.modified_time);
  return out;
}

json::Json write_drive_folders(const std::vector<GoogleDriveFolder>& folders) {
  json::Json out = json::Json::array();
  for (const auto& folder : folders) out.push_back(write_google_drive_folder(folder));
  return out;
}

json::Json write_drive_photos(const std::vector<GoogleDrivePhoto>& photos) {
  json::Json out = json::Json::array();
  for (const auto& photo : photos) out.push_back(write_google_drive_photo(photo));
  return out;
}

// The folder listing builds the config, refreshes the token, then checks the parent id and
// searches. The photo listing differs in order: it checks its folder id before the refresh.
std::expected<std::vector<GoogleDriveFolder>, std::string> list_google_drive_folders(
    std::string email, std::string client_id, std::string client_secret, std::optional<std::string> parent_id,
    const GoogleServices& services) {
  auto config = google_oauth_config(client_id, client_secret);
  if (!config) return std::unexpected(std::move(config.error()));
  // The email is trimmed before it is handed to the refresh, so surrounding spaces from the caller
  // do not change which account is used.
  auto access_token = refresh_google_access_token(std::string(text::trim(email)), *config, services);
  if (!access_token) return std::unexpected(std::move(access_token.error()));
  // Checked after the refresh, unlike the photo listing's folder id.
  auto parent = text::trim(parent_id ? std::string_view(*parent_id) : std::string_view("root"));
  if (!usable_drive_id(parent)) return std::unexpected(std::string("Drive üst klasör kimliği geçersiz."));
  auto files = list_drive_files(services.endpoints, access_token->access_token, drive_folders_query(parent), DRIVE_FOLDERS_FIELDS,
                              services.request_timeout);
  if (!files) return std::unexpected(std::move(files.error()));
  return to_google_drive_folders(std::move(*files));
}

std::expected<std::vector<GoogleDrivePhoto>, std::string> list_google_drive_photos(
    std::string email, std::string client_id, std::string client_secret, std::string folder_id,
    const GoogleServices& services) {
  auto config = google_oauth_config(client_id, client_secret);
  if (!config) return std::unexpected(std::move(config.error()));
  // Trimming and checking the folder id before the refresh means an empty id or one with a quote
  // fails before any token refresh is attempted.
  auto folder = text::trim(folder_id);
  if (!usable_drive_id(folder)) return std::unexpected(std::string("Drive klasör kimliği geçersiz."));
  auto access_token = refresh_google_access_token(std::string(text::trim(email)), *config, services);
  if (!access_token) return std::unexpected(std::move(access_token.error()));
  auto files = list_drive_files(services.endpoints, access_token->access_token, drive_photos_query(folder), DRIVE_PHOTOS_FIELDS,
                              services.request_timeout);
  if (!files) return std::unexpected(std::move(files.error()));
  return to_google_drive_photos(std::move(*files));
}

}  // namespace mirvo::google

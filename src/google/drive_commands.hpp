// list_google_drive_folders and list_google_drive_photos.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "google/drive_files.hpp"
#include "google/google_services.hpp"
#include "support/json.hpp"

namespace mirvo::google {

// A folder as a listing returns it. parents holds the ids of the folders that contain it and may
// be empty.
struct GoogleDriveFolder {
  std::string id;
  std::string name;
  std::optional<std::string> modified_time;
  std::vector<std::string> parents;
};

// size_bytes is absent when Drive sent no size or its text did not parse. mime_type is always
// filled, with image/jpeg when Drive sent none.
struct GoogleDrivePhoto {
  std::string id;
  std::string name;
  std::string mime_type;
  std::optional<std::int64_t> size_bytes;
  std::optional<std::string> modified_time;
};

// Drive's size text as a signed 64-bit decimal: an optional sign, then
// digits only; anything else gives std::nullopt.
std::optional<std::int64_t> parse_size_bytes(std::string_view text);

// Both take the files by value and move their strings out, leaving the input vector's elements
// emptied.
std::vector<GoogleDriveFolder> to_google_drive_folders(std::vector<GoogleDriveFile> files);
std::vector<GoogleDrivePhoto> to_google_drive_photos(std::vector<GoogleDriveFile> files);

json::Json write_google_drive_folder(const GoogleDriveFolder& folder);
json::Json write_google_drive_photo(const GoogleDrivePhoto& photo);
json::Json write_drive_folders(const std::vector<GoogleDriveFolder>& folders);
json::Json write_drive_photos(const std::vector<GoogleDrivePhoto>& photos);

// Both listings return the first failing step's error text. An absent parent id means the
// account's root folder.
std::expected<std::vector<GoogleDriveFolder>, std::string> list_google_drive_folders(
    std::string email, std::string client_id, std::string client_secret, std::optional<std::string> parent_id,
    const GoogleServices& services);

std::expected<std::vector<GoogleDrivePhoto>, std::string> list_google_drive_photos(
    std::string email, std::string client_id, std::string client_secret, std::string folder_id,
    const GoogleServices& services);

}  // namespace mirvo::google

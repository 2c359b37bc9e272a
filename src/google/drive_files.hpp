// list_drive_files: pages through Drive's file collection with a search
// expression and a field mask, and returns every file of every page.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "google/google_services.hpp"

namespace mirvo::google {

inline constexpr std::string_view DRIVE_PAGE_SIZE = "1000";
inline constexpr std::string_view DRIVE_FOLDERS_FIELDS = "nextPageToken,files(id,name,modifiedTime,parents)";
inline constexpr std::string_view DRIVE_PHOTOS_FIELDS = "nextPageToken,files(id,name,mimeType,size,modifiedTime)";

// The id goes between the quotes as it is; callers refuse ids with a quote.
std::string drive_folders_query(std::string_view parent_id);
std::string drive_photos_query(std::string_view folder_id);

struct GoogleDriveFile {
  std::string id;
  std::string name;
  std::optional<std::string> mime_type;
  std::optional<std::string> size;
  std::optional<std::string> modified_time;
  std::vector<std::string> parents;
};

struct GoogleDriveFileList {
  std::optional<std::string> next_page_token;
  std::vector<GoogleDriveFile> files;
};

// One page, read from a whole reply body.
std::expected<GoogleDriveFileList, std::string> read_drive_file_list(std::string_view body);

// The query string of one list request (page token from the second on).
std::string drive_list_query(std::string_view search, std::string_view fields,
                             const std::optional<std::string>& page_token);

// Each page's request ends within `request_timeout`.
std::expected<std::vector<GoogleDriveFile>, std::string> list_drive_files(
    const GoogleEndpoints& endpoints, const std::string& access_token, std::string_view search,
    std::string_view fields, std::chrono::milliseconds request_timeout = GOOGLE_REQUEST_TIMEOUT);

}  // namespace mirvo::google

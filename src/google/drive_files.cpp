/*
 * Builds Drive file searches and reads their paged JSON replies into GoogleDriveFile records.
 * list_drive_files sends one request per page with a bearer token and the query string from
 * drive_list_query, then parses each body with read_drive_file_list. It appends that page's files
 * and follows nextPageToken until a page has none. Any transport error, 4xx or 5xx status, body
 * error or malformed record ends the whole listing with an error, and the pages already read are
 * discarded.
 */
#include "google/drive_files.hpp"

#include "support/form_urlencoded.hpp"
#include "support/http_client.hpp"
#include "support/json.hpp"

namespace mirvo::google {
namespace {

// Moves the error out of a failed expected of any value type, so each read step can return it as
// this file's own expected type.
template <typename T>
std::unexpected<std::string> fail(std::expected<T, std::string>& failed) {
  return std::unexpected(std::move(failed.error()));
}

std::expected<GoogleDriveFile, std::string> read_drive_file(const json::Json& value) {
  // By position a file has five or six elements; `parents` may be left out.
  auto record = value.is_array() && value.size() == 5
                    ? json::Record::open(value, {"id", "name", "mimeType", "size", "modifiedTime"},
                                         "struct GoogleDriveFile")
                    : json::Record::open(value, {"id", "name", "mimeType", "size", "modifiedTime", "parents"},
                                         "struct GoogleDriveFile");
  if (!record) return fail(record);
  GoogleDriveFile file;
  // id and name must be present. The mime type, size and modified time may be absent, but a read
  // error on any of them fails the whole file.
  auto id = record->required_string("id");
  if (!id) return fail(id);
  auto name = record->required_string("name");
  if (!name) return fail(name);
  auto mime_type = record->optional_string("mimeType");
  if (!mime_type) return fail(mime_type);
  auto size = record->optional_string("size");
  if (!size) return fail(size);
  auto modified_time = record->optional_string("modifiedTime");
  if (!modified_time) return fail(modified_time);
  file.id = std::move(*id);
  file.name = std::move(*name);
  file.mime_type = std::move(*mime_type);
  file.size = std::move(*size);
  file.modified_time = std::move(*modified_time);
  // parents stays empty when absent; when present it must read as a list of strings, or the file
  // fails.
  if (const json::Json* parents = record->get("parents"); parents != nullptr) {
    auto list = json::read_string_list(*parents);
    if (!list) return fail(list);
    file.parents = std::move(*list);
  }
  return file;
}

}  // namespace

std::string drive_folders_query(std::string_view parent_id) {
  // The id is placed between single quotes as it stands, which is why callers refuse empty ids and
  // ids containing a quote.
  return "'" + std::string(parent_id) + "' in parents and mimeType = 'application/vnd.google-apps.folder' and trashed = false";
}

std::string drive_photos_query(std::string_view folder_id) {
  // Matches only JPEG and PNG files directly inside the folder, leaving out trashed ones.
  return "'" + std::string(folder_id) +
         "' in parents and trashed = false and (mimeType = 'image/jpeg' or mimeType = 'image/png')";
}

std::expected<GoogleDriveFileList, std::string> read_drive_file_list(std::string_view body) {
  auto value = json::parse_strict(body);
  if (!value) return fail(value);
  auto record = json::Record::open(*value, {"nextPageToken", "files"}, "struct GoogleDriveFileList");
  if (!record) return fail(record);
  // An absent nextPageToken marks the last page. files must be present even on an empty page, or
  // the page is an error.
  auto token = record->optional_string("nextPageToken");
  if (!token) return fail(token);
  const json::Json* files = record->get("files");
  if (files == nullptr) return std::unexpected(json::missing_field("files"));
  auto list = json::read_list<GoogleDriveFile>(*files, read_drive_file);
  if (!list) return fail(list);
  return GoogleDriveFileList{std::move(*token), std::move(*list)};
}

std::string drive_list_query(std::string_view search, std::string_view fields,
                             const std::optional<std::string>& page_token) {
  // form::serialize URL-encodes each pair, so the search's quotes and spaces are escaped in the
  // query string.
  std::vector<std::pair<std::string_view, std::string_view>> pairs{
      {"q", search},
      {"fields", fields},
      {"pageSize", DRIVE_PAGE_SIZE},
      {"orderBy", "name_natural"},
      {"spaces", "drive"},
      {"supportsAllDrives", "true"},
      {"includeItemsFromAllDrives", "true"},
  };
  // pageToken is added only from the second request on, once a page has named the next one.
  if (page_token) pairs.emplace_back("pageToken", *page_token);
  return form::serialize(pairs);
}

std::expected<std::vector<GoogleDriveFile>, std::string> list_drive_files(
    const GoogleEndpoints& endpoints, const std::string& access_token, std::string_view search,
    std::string_view fields, std::chrono::milliseconds request_timeout) {
  // One client serves every page request of the listing.
  auto client = http::Client::create({.total_timeout = request_timeout});
  if (!client) return std::unexpected("Google Drive listesi alınamadı: " + client.error());
  const std::string address = google_url(endpoints.drive, GOOGLE_DRIVE_FILES_PATH);
  std::optional<std::string> page_token;
  std::vector<GoogleDriveFile> result;
  for (;;) {
    http::Request request;
    request.url = address + "?" + drive_list_query(search, fields, page_token);
    request.headers.push_back({"Authorization", "Bearer " + access_token});
    // A refusal's body is never read, so a stalled one cannot hold the listing.
    request.skip_error_body = true;
    auto response = client->exchange(request);
    if (!response) return std::unexpected("Google Drive listesi alınamadı: " + response.error().text);
    if (response->status >= 400 && response->status <= 599) {
      return std::unexpected("Google Drive listesi alınamadı: " + http::status_error(response->status, response->url));
    }
    if (response->body_error) return std::unexpected("Google Drive yanıtı okunamadı: " + *response->body_error);
    auto page = read_drive_file_list(response->body);
    if (!page) return std::unexpected("Google Drive yanıtı okunamadı: " + page.error());
    // Files accumulate in the order the pages return them; a failure on a later page discards all
    // of them.
    for (auto& file : page->files) result.push_back(std::move(file));
    if (!page->next_page_token) return result;
    page_token = std::move(page->next_page_token);
  }
}

}  // namespace mirvo::google

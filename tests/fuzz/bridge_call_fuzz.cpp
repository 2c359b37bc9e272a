// The bridge on any message text: the script's message is read into a call,
// and every command's argument readers decode its body in the command's
// order, answering each key with a value or the bridge's refusal text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/argument_readers.hpp"
#include "frame/bridge_message.hpp"
#include "gallery/gallery_cache_photo.hpp"
#include "raw/raw_match.hpp"

using namespace mirvo;

namespace {

// Refusals always name the key and the command.
template <typename T>
void check(const bridge::ArgResult<T>& result, std::string_view command, std::string_view key) {
  if (result) return;
  if (!result.error().starts_with(bridge::invalid_args(key, command, ""))) std::abort();
}

void read_all_arguments(const bridge::CallBody& body) {
  using namespace bridge;
  auto string = [&](std::string_view command, std::string_view key) {
    check(read_string_arg(body, command, key), command, key);
  };
  check(read_string_list_arg(body, "scan_raws", "selectedBaseFilenames"), "scan_raws", "selectedBaseFilenames");
  string("scan_raws", "sourceDirectory");
  check(read_list_arg<raw::RawMatch>(body, "copy_raws", "matches", raw::read_raw_match), "copy_raws", "matches");
  string("copy_raws", "destinationDirectory");
  for (auto key : {"clientId", "clientSecret"}) string("connect_google_drive", key);
  for (auto key : {"email", "clientId", "clientSecret", "supabaseUrl", "supabasePublishableKey", "supabaseAccessToken",
                   "cachePrefix"}) {
    string("prepare_gallery_cache", key);
  }
  check(read_list_arg<gallery::GalleryCachePhoto>(body, "prepare_gallery_cache", "photos",
                                                  gallery::read_gallery_cache_photo),
        "prepare_gallery_cache", "photos");
  for (auto key : {"email", "clientId", "clientSecret", "folderId"}) string("list_google_drive_photos", key);
  check(read_optional_string_arg(body, "list_google_drive_folders", "parentId"), "list_google_drive_folders",
        "parentId");
  for (auto key : {"imagePath", "supabaseUrl", "publishableKey", "accessToken"}) {
    string("extract_photo_ids_with_gemini", key);
  }
  check(read_value_arg(body, "fuzz", "value"), "fuzz", "value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  read_all_arguments(frame::read_bridge_message(text).body);
  // The message's own "args" text, read as a body directly.
  if (auto body = json::parse_strict(text)) read_all_arguments(bridge::CallBody(std::move(*body)));
  (void)bridge::reply_text(bridge::CommandReply(std::unexpected(std::string(text))));
  return 0;
}

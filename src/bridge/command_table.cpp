/*
 * Holds the page's seven commands as a compile-time table of names and tasks, and finds a row by
 * name. Each task is command_task built from a reader and a run. The reader fills the command's
 * argument record through an ArgumentReader. The run calls the command's work and turns its result
 * into a reply with the command's writer. Rows are sorted by name length, and FIRST_ROW_OF_LENGTH,
 * built at compile time, gives the first row of each length, so find_command compares only the
 * rows of the requested length.
 */
#include "bridge/command_table.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "bridge/argument_readers.hpp"
#include "gallery/prepare_gallery_cache.hpp"
#include "google/drive_commands.hpp"
#include "google/drive_connection.hpp"
#include "photo_ids/extract_photo_ids.hpp"
#include "raw/raw_copy.hpp"
#include "raw/raw_scan.hpp"

namespace mirvo::bridge {
namespace {

// The task of a row: the record read by `read` (its first failing argument
// ends the call with that refusal, before any work), then `run` on it.
// Every command waits (on the disk, the network, a blocking job, the
// browser), so it runs inside block_in_place: the worker's place goes to the
// next task meanwhile.
template <auto read, auto run>
void command_task(CommandCall call, CommandContext context) {
  // The reader holds a reference to call.body and a view of call.name, both of which stay alive
  // until this function returns.
  ArgumentReader arguments(call.body, call.name);
  // After a failure the reader hands out empty values for the remaining keys, so args may be only
  // partly filled and is used only when no refusal was kept.
  auto args = read(arguments);
  // Only the first failed argument's text is sent. For example, a scan_raws call without
  // sourceDirectory is refused with that key's text, and no work starts.
  if (arguments.refusal()) {
    call.reply(std::unexpected(*arguments.refusal()));
    return;
  }
  // block_in_place returns the run's CommandReply, which is sent as the one reply; args is moved
  // into the run only after the check.
  call.reply(context.runtime.block_in_place([&] { return run(std::move(args), context); }));
}

template <typename T, typename Write>
CommandReply to_reply(std::expected<T, std::string> result, Write write) {
  // A failed result passes its error text on as the reply's error; a success goes through the
  // command's writer to become the JSON result.
  if (!result) return std::unexpected(std::move(result.error()));
  return write(*result);
}

// Each command's argument record with its reader, which names the keys in
// the order they are read, and its run. A record's members are filled in
// declaration order, so that is the order of the reads.

struct ScanRawsArgs {
  std::vector<std::string> selected_base_filenames;
  std::string source_directory;
};
// Designated initializers follow declaration order and are evaluated left to right, so the list is
// read before the directory; a body missing both is refused with the list's text.
ScanRawsArgs read_scan_raws(ArgumentReader& in) {
  return {.selected_base_filenames = in.string_list("selectedBaseFilenames"),
          .source_directory = in.string("sourceDirectory")};
}
CommandReply run_scan_raws(ScanRawsArgs args, CommandContext context) {
  return to_reply(raw::scan_raws(std::move(args.selected_base_filenames), std::move(args.source_directory),
                                 context.runtime),
                  raw::write_scan_result);
}

struct CopyRawsArgs {
  std::vector<raw::RawMatch> matches;
  std::string destination_directory;
};
CopyRawsArgs read_copy_raws(ArgumentReader& in) {
  // Each element of matches is read with raw::read_raw_match; one bad element refuses the whole
  // call, and destinationDirectory is then not read.
  return {.matches = in.list<raw::RawMatch>("matches", raw::read_raw_match),
          .destination_directory = in.string("destinationDirectory")};
}
CommandReply run_copy_raws(CopyRawsArgs args, CommandContext context) {
  return to_reply(raw::copy_raws(std::move(args.matches), std::move(args.destination_directory), context.runtime),
                  raw::write_copy_summary);
}

struct ConnectGoogleDriveArgs {
  std::string client_id;
  std::string client_secret;
};
ConnectGoogleDriveArgs read_connect_google_drive(ArgumentReader& in) {
  return {.client_id = in.string("clientId"), .client_secret = in.string("clientSecret")};
}
CommandReply run_connect_google_drive(ConnectGoogleDriveArgs args, CommandContext context) {
  return to_reply(google::connect_google_drive(std::move(args.client_id), std::move(args.client_secret),
                                               context.google, context.runtime),
                  google::write_drive_connection);
}

// The record is the gallery's own type, so the keys must follow its member order; photos is read
// last, each element with read_gallery_cache_photo.
gallery::PrepareGalleryCacheArgs read_prepare_gallery_cache(ArgumentReader& in) {
  return {
      .email = in.string("email"),
      .client_id = in.string("clientId"),
      .client_secret = in.string("clientSecret"),
      .supabase_url = in.string("supabaseUrl"),
      .supabase_publishable_key = in.string("supabasePublishableKey"),
      .supabase_access_token = in.string("supabaseAccessToken"),
      .cache_prefix = in.string("cachePrefix"),
      .photos = in.list<gallery::GalleryCachePhoto>("photos", gallery::read_gallery_cache_photo),
  };
}
CommandReply run_prepare_gallery_cache(gallery::PrepareGalleryCacheArgs args, CommandContext context) {
  return to_reply(gallery::prepare_gallery_cache(std::move(args), context.google, context.runtime,
                                                 context.gallery_limits),
                  gallery::write_gallery_cache_result);
}

struct ListGoogleDrivePhotosArgs {
  std::string email;
  std::string client_id;
  std::string client_secret;
  std::string folder_id;
};
ListGoogleDrivePhotosArgs read_list_google_drive_photos(ArgumentReader& in) {
  return {.email = in.string("email"),
          .client_id = in.string("clientId"),
          .client_secret = in.string("clientSecret"),
          .folder_id = in.string("folderId")};
}
CommandReply run_list_google_drive_photos(ListGoogleDrivePhotosArgs args, CommandContext context) {
  return to_reply(google::list_google_drive_photos(std::move(args.email), std::move(args.client_id),
                                                   std::move(args.client_secret), std::move(args.folder_id),
                                                   context.google),
                  google::write_drive_photos);
}

struct ListGoogleDriveFoldersArgs {
  std::string email;
  std::string client_id;
  std::string client_secret;
  std::optional<std::string> parent_id;
};
ListGoogleDriveFoldersArgs read_list_google_drive_folders(ArgumentReader& in) {
  return {.email = in.string("email"),
          .client_id = in.string("clientId"),
          .client_secret = in.string("clientSecret"),
          .parent_id = in.optional_string("parentId")};
}
CommandReply run_list_google_drive_folders(ListGoogleDriveFoldersArgs args, CommandContext context) {
  return to_reply(google::list_google_drive_folders(std::move(args.email), std::move(args.client_id),
                                                    std::move(args.client_secret), std::move(args.parent_id),
                                                    context.google),
                  google::write_drive_folders);
}

struct ExtractPhotoIdsArgs {
  std::string image_path;
  std::string supabase_url;
  std::string publishable_key;
  std::string access_token;
};
ExtractPhotoIdsArgs read_extract_photo_ids(ArgumentReader& in) {
  return {.image_path = in.string("imagePath"),
          .supabase_url = in.string("supabaseUrl"),
          .publishable_key = in.string("publishableKey"),
          .access_token = in.string("accessToken")};
}
// This command uses nothing from the context, so the parameter has no name.
CommandReply run_extract_photo_ids(ExtractPhotoIdsArgs args, CommandContext) {
  return to_reply(photo_ids::extract_photo_ids_with_gemini(std::move(args.image_path), std::move(args.supabase_url),
                                                           std::move(args.publishable_key),
                                                           std::move(args.access_token)),
                  photo_ids::write_id_extraction);
}

// In order of name length; of the two names of nine bytes, scan_raws is
// compared first.
constexpr std::array<CommandRow, 7> COMMANDS{{
    {"scan_raws", command_task<read_scan_raws, run_scan_raws>},
    {"copy_raws", command_task<read_copy_raws, run_copy_raws>},
    {"connect_google_drive", command_task<read_connect_google_drive, run_connect_google_drive>},
    {"prepare_gallery_cache", command_task<read_prepare_gallery_cache, run_prepare_gallery_cache>},
    {"list_google_drive_photos", command_task<read_list_google_drive_photos, run_list_google_drive_photos>},
    {"list_google_drive_folders", command_task<read_list_google_drive_folders, run_list_google_drive_folders>},
    {"extract_photo_ids_with_gemini", command_task<read_extract_photo_ids, run_extract_photo_ids>},
}};

constexpr std::size_t name_length(const CommandRow& row) { return row.name.size(); }
// The build fails if a row is added out of length order, and find_command relies on that order.
static_assert(std::ranges::is_sorted(COMMANDS, {}, name_length));

// For each name length up to the longest, the first row of that length
// (COMMANDS.size() for none).
constexpr auto FIRST_ROW_OF_LENGTH = [] {
  // There is one slot for each length from 0 up to the longest name; the longest name has 29
  // bytes, so there are 30 slots.
  std::array<std::size_t, name_length(COMMANDS.back()) + 1> first{};
  // Lengths that no row has keep COMMANDS.size(), so the search loop runs zero times for them.
  first.fill(COMMANDS.size());
  // Walking from the last row down, each earlier row of the same length overwrites the slot, so
  // the slot ends at the first row of that length. Both nine-byte names leave slot 9 at 0, which
  // is scan_raws.
  for (std::size_t i = COMMANDS.size(); i-- > 0;) first[name_length(COMMANDS[i])] = i;
  return first;
}();

}  // namespace

const CommandRow* find_command(std::string_view name) {
  // A name longer than the longest row's would index past the slots, so it is rejected here first.
  if (name.size() >= FIRST_ROW_OF_LENGTH.size()) return nullptr;
  // Starting at the first row of this length, the loop stops at the first row of another length;
  // for a nine-byte name it compares only rows 0 and 1.
  for (std::size_t i = FIRST_ROW_OF_LENGTH[name.size()]; i < COMMANDS.size() && name_length(COMMANDS[i]) == name.size();
       ++i) {
    // The comparison is byte for byte, so a name that differs only in letter case finds no row.
    if (COMMANDS[i].name == name) return &COMMANDS[i];
  }
  return nullptr;
}

}  // namespace mirvo::bridge

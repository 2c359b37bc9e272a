/*
 * Gives each of the seven page commands a hand-written task. Each task reads the command's
 * arguments one at a time with the argument readers and, through MIRVO_ARG, replies with the first
 * failure and returns. Otherwise it runs the command's work inside the run time's block_in_place
 * and sends the result, turned into JSON by the command's writer, as the one reply. The command's
 * name is a literal in each task and goes into the readers' refusal texts.
 */
#include "bridge/command_tasks.hpp"

#include "bridge/argument_readers.hpp"
#include "gallery/prepare_gallery_cache.hpp"
#include "google/drive_commands.hpp"
#include "google/drive_connection.hpp"
#include "photo_ids/extract_photo_ids.hpp"
#include "raw/raw_copy.hpp"
#include "raw/raw_scan.hpp"

// The first argument that fails to decode ends the task with its refusal.
#define MIRVO_ARG(name, read)                              \
  auto name = (read);                                      \
  if (!name) {                                             \
    call.reply(std::unexpected(std::move(name.error()))); \
    return;                                                \
  }

// Once its arguments are read, each command waits (on the disk, the network,
// a blocking job, the browser), so it runs inside block_in_place: the
// worker's place goes to the next task meanwhile.
namespace mirvo::bridge {
namespace {

template <typename T, typename Write>
CommandReply to_reply(std::expected<T, std::string> result, Write write) {
  // A failed result keeps its error text as the reply's error; a success goes through the given
  // writer.
  if (!result) return std::unexpected(std::move(result.error()));
  return write(*result);
}

}  // namespace

void scan_raws_task(CommandCall call, CommandContext context) {
  // This literal appears in every refusal text of this task, so it has to match the name the page
  // calls.
  constexpr std::string_view name = "scan_raws";
  // MIRVO_ARG declares the result and returns on failure, so sourceDirectory is read only after
  // the list was read; a body missing both is refused with the list's text.
  MIRVO_ARG(names, read_string_list_arg(call.body, name, "selectedBaseFilenames"));
  MIRVO_ARG(source, read_string_arg(call.body, name, "sourceDirectory"));
  // The lambda captures by reference; block_in_place returns its value within this frame, so names
  // and source are still alive when they are moved from.
  auto result = context.runtime.block_in_place(
      [&] { return raw::scan_raws(std::move(*names), std::move(*source), context.runtime); });
  call.reply(to_reply(std::move(result), raw::write_scan_result));
}

void copy_raws_task(CommandCall call, CommandContext context) {
  constexpr std::string_view name = "copy_raws";
  // Read before the destination, so a bad matches list refuses the call without looking at
  // destinationDirectory.
  MIRVO_ARG(matches, read_raw_match_list_arg(call.body, name, "matches"));
  MIRVO_ARG(destination, read_string_arg(call.body, name, "destinationDirectory"));
  auto result = context.runtime.block_in_place(
      [&] { return raw::copy_raws(std::move(*matches), std::move(*destination), context.runtime); });
  call.reply(to_reply(std::move(result), raw::write_copy_summary));
}

void connect_google_drive_task(CommandCall call, CommandContext context) {
  constexpr std::string_view name = "connect_google_drive";
  MIRVO_ARG(client_id, read_string_arg(call.body, name, "clientId"));
  MIRVO_ARG(client_secret, read_string_arg(call.body, name, "clientSecret"));
  // Besides the services, connecting also gets the run time, unlike the two listing commands.
  auto result = context.runtime.block_in_place([&] {
    return google::connect_google_drive(std::move(*client_id), std::move(*client_secret), context.google,
                                        context.runtime);
  });
  call.reply(to_reply(std::move(result), google::write_drive_connection));
}

void prepare_gallery_cache_task(CommandCall call, CommandContext context) {
  constexpr std::string_view name = "prepare_gallery_cache";
  // Eight arguments are read in this order, and the first one that fails is the refusal: a body
  // missing both clientId and photos is refused with the clientId text.
  MIRVO_ARG(email, read_string_arg(call.body, name, "email"));
  MIRVO_ARG(client_id, read_string_arg(call.body, name, "clientId"));
  MIRVO_ARG(client_secret, read_string_arg(call.body, name, "clientSecret"));
  MIRVO_ARG(supabase_url, read_string_arg(call.body, name, "supabaseUrl"));
  MIRVO_ARG(publishable_key, read_string_arg(call.body, name, "supabasePublishableKey"));
  MIRVO_ARG(access_token, read_string_arg(call.body, name, "supabaseAccessToken"));
  MIRVO_ARG(cache_prefix, read_string_arg(call.body, name, "cachePrefix"));
  MIRVO_ARG(photos, read_gallery_photo_list_arg(call.body, name, "photos"));
  // Each value is moved out of its read result into the gallery's own record, which is then moved
  // into the preparation.
  gallery::PrepareGalleryCacheArgs args{
      .email = std::move(*email),
      .client_id = std::move(*client_id),
      .client_secret = std::move(*client_secret),
      .supabase_url = std::move(*supabase_url),
      .supabase_publishable_key = std::move(*publishable_key),
      .supabase_access_token = std::move(*access_token),
      .cache_prefix = std::move(*cache_prefix),
      .photos = std::move(*photos),
  };
  // The preparation also gets the run time and the limits, which may carry a harness's retry wait.
  auto result = context.runtime.block_in_place(
      [&] { return gallery::prepare_gallery_cache(std::move(args), context.google, context.runtime, context.gallery_limits); });
  call.reply(to_reply(std::move(result), gallery::write_gallery_cache_result));
}

void list_google_drive_photos_task(CommandCall call, CommandContext context) {
  constexpr std::string_view name = "list_google_drive_photos";
  MIRVO_ARG(email, read_string_arg(call.body, name, "email"));
  MIRVO_ARG(client_id, read_string_arg(call.body, name, "clientId"));
  MIRVO_ARG(client_secret, read_string_arg(call.body, name, "clientSecret"));
  MIRVO_ARG(folder_id, read_string_arg(call.body, name, "folderId"));
  auto result = context.runtime.block_in_place([&] {
    return google::list_google_drive_photos(std::move(*email), std::move(*client_id), std::move(*client_secret),
                                            std::move(*folder_id), context.google);
  });
  call.reply(to_reply(std::move(result), google::write_drive_photos));
}

void list_google_drive_folders_task(CommandCall call, CommandContext context) {
  constexpr std::string_view name = "list_google_drive_folders";
  MIRVO_ARG(email, read_string_arg(call.body, name, "email"));
  MIRVO_ARG(client_id, read_string_arg(call.body, name, "clientId"));
  MIRVO_ARG(client_secret, read_string_arg(call.body, name, "clientSecret"));
  // Only parentId is optional here: an absent or null key gives std::nullopt, which is passed on
  // as it is.
  MIRVO_ARG(parent_id, read_optional_string_arg(call.body, name, "parentId"));
  auto result = context.runtime.block_in_place([&] {
    return google::list_google_drive_folders(std::move(*email), std::move(*client_id), std::move(*client_secret),
                                             std::move(*parent_id), context.google);
  });
  call.reply(to_reply(std::move(result), google::write_drive_folders));
}

void extract_photo_ids_with_gemini_task(CommandCall call, CommandContext context) {
  constexpr std::string_view name = "extract_photo_ids_with_gemini";
  MIRVO_ARG(image_path, read_string_arg(call.body, name, "imagePath"));
  MIRVO_ARG(supabase_url, read_string_arg(call.body, name, "supabaseUrl"));
  MIRVO_ARG(publishable_key, read_string_arg(call.body, name, "publishableKey"));
  MIRVO_ARG(access_token, read_string_arg(call.body, name, "accessToken"));
  // This command gets neither the services nor the run time; only its four strings are passed to
  // it.
  auto result = context.runtime.block_in_place([&] {
    return photo_ids::extract_photo_ids_with_gemini(std::move(*image_path), std::move(*supabase_url),
                                                    std::move(*publishable_key), std::move(*access_token));
  });
  call.reply(to_reply(std::move(result), photo_ids::write_id_extraction));
}

}  // namespace mirvo::bridge

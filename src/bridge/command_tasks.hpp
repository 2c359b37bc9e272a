// One task per command: reads the call's arguments in the command's order,
// runs the command and sends its reply. Each runs on a worker thread.
#pragma once

#include "bridge/command_call.hpp"
#include "bridge/command_context.hpp"

namespace mirvo::bridge {

void scan_raws_task(CommandCall call, CommandContext context);
void copy_raws_task(CommandCall call, CommandContext context);
void connect_google_drive_task(CommandCall call, CommandContext context);
void prepare_gallery_cache_task(CommandCall call, CommandContext context);
void list_google_drive_photos_task(CommandCall call, CommandContext context);
void list_google_drive_folders_task(CommandCall call, CommandContext context);
void extract_photo_ids_with_gemini_task(CommandCall call, CommandContext context);

}  // namespace mirvo::bridge

#include "bridge/dispatch.hpp"

#include "bridge/command_tasks.hpp"

namespace mirvo::bridge {
namespace {

using TaskFn = void (*)(CommandCall, CommandContext);

bool start(TaskFn task, CommandCall& call, const CommandContext& context) {
  context.runtime.spawn([task, call = std::move(call), context]() mutable { task(std::move(call), context); });
  return true;
}

}  // namespace

bool dispatch_command(CommandCall& call, const CommandContext& context) {
  const std::string_view name = call.name;
  // The length decides which name to compare; no table is built.
  if (name.size() < 9 || name.size() > 29) return false;
  switch (name.size()) {
    case 9:
      if (name == "scan_raws") return start(scan_raws_task, call, context);
      if (name == "copy_raws") return start(copy_raws_task, call, context);
      return false;
    case 20:
      return name == "connect_google_drive" && start(connect_google_drive_task, call, context);
    case 21:
      return name == "prepare_gallery_cache" && start(prepare_gallery_cache_task, call, context);
    case 24:
      return name == "list_google_drive_photos" && start(list_google_drive_photos_task, call, context);
    case 25:
      return name == "list_google_drive_folders" && start(list_google_drive_folders_task, call, context);
    case 29:
      return name == "extract_photo_ids_with_gemini" && start(extract_photo_ids_with_gemini_task, call, context);
    default:
      return false;
  }
}

}  // namespace mirvo::bridge

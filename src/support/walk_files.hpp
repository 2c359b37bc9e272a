// A parallel walk of a folder tree, each walker holding at most one folder
// listing open.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace mirvo::files {

// One non-directory entry met by walk_files: the folder's path and the name,
// and whether it is a regular file (not a FIFO, socket or device).
struct WalkedFile {
  std::string_view folder;
  std::string_view name;
  bool regular = true;
};

// Runs a helper's work on a thread of its own, or, where none can be had, on
// the calling thread before it returns.
using StartHelper = std::function<void(std::move_only_function<void()> work)>;

// Walks the tree below `root` (links followed for the root only) on the
// calling thread and up to `threads` - 1 helpers got from `start_helper`,
// each holding at most one folder listing open at a time. Symbolic links
// below the root are skipped and never entered; every other entry that is
// not a directory goes to `on_file(worker, file)`, where `worker` <
// `threads` names the walker (one at a time per number). Folders that
// cannot be opened or listed, and entries whose type cannot be read, are
// passed over. Returns once every helper has ended.
void walk_files(const std::string& root, unsigned threads,
                const std::function<void(unsigned worker, const WalkedFile& file)>& on_file,
                const StartHelper& start_helper);

}  // namespace mirvo::files

// Giving a file its final name without ever replacing another, and removing
// a name only while it is still the file we hold.
#pragma once

#include <expected>
#include <string>

namespace mirvo::files {

// True when `path` itself (not followed) is the file open as `fd`: same
// device and inode.
bool names_file(const std::string& path, int fd);
// Removes `path` if it is still the file open as `fd`; a name that another
// writer has taken over meanwhile is left alone.
void unlink_if_names_file(const std::string& path, int fd);

// Renames `from` to `to`, failing with EEXIST if anything is at `to`:
// renameat2(RENAME_NOREPLACE), or link + unlink where the file system
// refuses that flag, or, where it has no hard links either, a plain rename
// over an empty file made exclusively under `to` and checked to be still
// that file just before.
std::expected<void, int> rename_no_replace(const std::string& from, const std::string& to);

// Gives the file open as `fd`, which `from` names, the new name `to`, failing
// with EEXIST if anything is at `to`. The new name is linked to the open
// file itself, so a file that has meanwhile taken the name `from` is never
// moved; `from` is then removed if it still names the file. Fails with
// ENOENT when the file has lost its name. Where the file system has no hard
// links, `from` is renamed without replacing (checked to be the file first).
std::expected<void, int> move_open_file_no_replace(int fd, const std::string& from, const std::string& to);

}  // namespace mirvo::files

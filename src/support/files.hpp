// POSIX file helpers: descriptors, system error texts, a parallel directory
// walk, kernel file copy, a rename that never replaces, flushing to disk.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mirvo::files {

// The system's message for an errno value, a blank and "(os error {code})",
// e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);

// An open file descriptor, closed when it goes.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC, retried on EINTR; the error is errno.
std::expected<Fd, int> open_file(const std::string& path, int flags, unsigned mode = 0);

// True when `path`, links followed, is a directory.
bool is_directory(const std::string& path);
// True when something exists at `path`, links followed.
bool exists_following_links(const std::string& path);
// True when a directory entry exists at `path` itself (a dangling link too).
bool entry_exists(const std::string& path);

// What separates path components: "/" alone here, where a backslash is part
// of a file name; a Windows build takes both.
constexpr bool is_path_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Makes the folder `path` and every folder above it that is missing, each
// readable, writable and searchable by its owner alone (0700) whatever the
// umask; `path` itself is made 0700 also when it was there. Folders above it
// that were there are left as they are. The error is errno (ENOTDIR where a
// file stands in the way).
std::expected<void, int> make_private_directory(const std::string& path);

// The last component of `path` (separated by is_path_separator); trailing
// separators and "." components are skipped. None when the last component is
// ".." or there is none.
std::optional<std::string_view> path_file_name(std::string_view path);

// `folder` joined with `name`: a "/" between them unless `folder` already
// ends in one.
std::string join_path(std::string_view folder, std::string_view name);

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

// Copies up to `length` bytes from offset `at` of `from` to the same offset
// of `to` (copy_file_range, or pread/pwrite through `buffer` where the kernel
// refuses); gives the bytes copied, 0 at the end of `from`.
std::expected<std::size_t, int> copy_range(int from, int to, std::size_t at, std::size_t length,
                                           std::span<std::byte> buffer);

// Zero-filled memory aligned for direct I/O (4096 bytes), freed when it goes.
class AlignedBuffer {
public:
  explicit AlignedBuffer(std::size_t size);
  std::span<std::byte> span() const { return {data_.get(), size_}; }

private:
  struct Free {
    void operator()(std::byte* p) const;
  };
  std::unique_ptr<std::byte[], Free> data_;
  std::size_t size_;
};

// Switches `fd` to direct I/O, so reads bypass the page cache and come from
// the disk; false where the file system refuses it.
bool set_direct_io(int fd, bool on);
// Drops the cached pages of a whole file (only clean ones can go).
void drop_cached_pages(int fd);

// True when `path` itself (not followed) is the file open as `fd`: same
// device and inode.
bool names_file(const std::string& path, int fd);
// Removes `path` if it is still the file open as `fd`; a name that another
// writer has taken over meanwhile is left alone.
void unlink_if_names_file(const std::string& path, int fd);

// Starts writing a range of a file's cached pages back to disk.
void start_writeback(int fd, std::size_t at, std::size_t length);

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

// fsync of a file descriptor, retried on EINTR.
std::expected<void, int> sync_fd(int fd);
// syncfs: flushes the whole file system that holds the file open as `fd`.
std::expected<void, int> sync_file_system(int fd);

}  // namespace mirvo::files

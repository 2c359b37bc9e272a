#include "support/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace mirvo::files {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r: returns the message, possibly not in `buffer`.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Fd, int> open_file(const std::string& path, int flags, unsigned mode) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<void, int> make_private_directory(const std::string& path) {
  // Top down, so each folder is private before anything is made inside it.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string folder = path.substr(0, end);
    const bool last = end == std::string::npos || path.find_first_not_of('/', end) == std::string::npos;
    if (!folder.empty() && folder.back() != '/') {
      bool made = ::mkdir(folder.c_str(), 0700) == 0;
      if (!made && errno != EEXIST) return std::unexpected(errno);
      if (!made && !is_directory(folder)) return std::unexpected(ENOTDIR);
      // The umask may have taken the owner's bits too.
      if ((made || last) && ::chmod(folder.c_str(), 0700) != 0) return std::unexpected(errno);
    }
    if (last) return {};
  }
}

bool is_directory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_following_links(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool entry_exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::string_view> path_file_name(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0) {
    while (end > 0 && is_path_separator(path[end - 1])) --end;
    std::size_t begin = end;
    while (begin > 0 && !is_path_separator(path[begin - 1])) --begin;
    std::string_view component = path.substr(begin, end - begin);
    if (component.empty()) break;
    if (component == "..") return std::nullopt;
    if (component != ".") return component;
    end = begin;
  }
  return std::nullopt;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

namespace {

constexpr std::size_t kListingBuffer = 32 * 1024;

// Opens a folder below the root without following a link in its last
// component. Paths longer than the system allows are opened component by
// component from the root, so depth never limits the walk.
int open_folder(const std::string& root, const std::string& path, bool is_root) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW);
  if (path.size() < PATH_MAX) {
    for (;;) {
      int fd = ::open(path.c_str(), flags);
      if (fd >= 0 || errno != EINTR) return fd;
    }
  }
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t at = root.size();
  while (fd >= 0 && at < path.size()) {
    while (at < path.size() && path[at] == '/') ++at;
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(at, end - at);
    at = end;
    if (component.empty()) break;
    int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    ::close(fd);
    fd = next;
  }
  return fd;
}

struct WalkQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::string> pending;
  unsigned busy = 0;
};

void list_folder(const std::string& root, const std::string& folder, bool is_root, unsigned worker,
                 std::vector<std::byte>& buffer, std::vector<std::string>& subfolders,
                 const std::function<void(unsigned, const WalkedFile&)>& on_file) {
  Fd fd(open_folder(root, folder, is_root));
  if (!fd) return;
  for (;;) {
    ssize_t got = ::getdents64(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      at += entry->d_reclen;
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st{};
        if (::fstatat(fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
      }
      if (type == DT_DIR) {
        subfolders.push_back(join_path(folder, name));
      } else if (type != DT_LNK) {
        on_file(worker, WalkedFile{folder, name, type == DT_REG});
      }
    }
  }
}

}  // namespace

void walk_files(const std::string& root, unsigned threads,
                const std::function<void(unsigned, const WalkedFile&)>& on_file, const StartHelper& start_helper) {
  if (threads == 0) threads = 1;
  WalkQueue queue;
  queue.pending.push_back(root);
  bool root_taken = false;

  auto work = [&](unsigned worker) {
    std::vector<std::byte> buffer(kListingBuffer);
    std::vector<std::string> subfolders;
    std::unique_lock lock(queue.mutex);
    for (;;) {
      queue.wake.wait(lock, [&] { return !queue.pending.empty() || queue.busy == 0; });
      if (queue.pending.empty()) return;  // nothing queued and nobody listing: done
      std::string folder = std::move(queue.pending.back());
      queue.pending.pop_back();
      bool is_root = !root_taken;
      root_taken = true;
      ++queue.busy;
      lock.unlock();
      subfolders.clear();
      list_folder(root, folder, is_root, worker, buffer, subfolders, on_file);
      lock.lock();
      --queue.busy;
      for (auto& sub : subfolders) queue.pending.push_back(std::move(sub));
      queue.wake.notify_all();
    }
  };

  // A helper run on this thread walks what it finds and returns when
  // nothing is left, so the walk is whole however many threads there are.
  unsigned helpers_running = threads - 1;
  for (unsigned worker = 1; worker < threads; ++worker) {
    start_helper([&, worker] {
      work(worker);
      std::lock_guard lock(queue.mutex);
      --helpers_running;
      queue.wake.notify_all();
    });
  }
  work(0);
  std::unique_lock lock(queue.mutex);
  queue.wake.wait(lock, [&] { return helpers_running == 0; });
}

std::expected<std::size_t, int> copy_range(int from, int to, std::size_t at, std::size_t length,
                                           std::span<std::byte> buffer) {
  for (;;) {
    auto in = static_cast<off_t>(at);
    auto out = static_cast<off_t>(at);
    ssize_t copied = ::copy_file_range(from, &in, to, &out, length, 0);
    if (copied > 0) return static_cast<std::size_t>(copied);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return std::unexpected(errno);
    }
    break;  // refused, or 0 where the kernel may not know the size (procfs): read it
  }
  ssize_t got;
  do {
    got = ::pread(from, buffer.data(), std::min(length, buffer.size()), static_cast<off_t>(at));
    // Pipes have no offsets: they are read in order.
    if (got < 0 && errno == ESPIPE) got = ::read(from, buffer.data(), std::min(length, buffer.size()));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(errno);
  for (ssize_t done = 0; done < got;) {
    ssize_t put = ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(got - done),
                           static_cast<off_t>(at) + done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return std::unexpected(errno);
    done += put;
  }
  return static_cast<std::size_t>(got);
}

AlignedBuffer::AlignedBuffer(std::size_t size)
    : data_(static_cast<std::byte*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096))), size_(size) {
  if (!data_) throw std::bad_alloc();
  std::memset(data_.get(), 0, size_);
}

void AlignedBuffer::Free::operator()(std::byte* p) const { std::free(p); }

bool set_direct_io(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

void drop_cached_pages(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }

bool names_file(const std::string& path, int fd) {
  struct stat named{}, opened{};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

void unlink_if_names_file(const std::string& path, int fd) {
  if (names_file(path, fd)) ::unlink(path.c_str());
}

std::expected<void, int> move_open_file_no_replace(int fd, const std::string& from, const std::string& to) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    unlink_if_names_file(from, fd);
    return {};
  }
  int error = errno;
  struct stat opened{};
  if (::fstat(fd, &opened) == 0 && opened.st_nlink == 0) return std::unexpected(ENOENT);
  // No hard links on this file system (FAT, exFAT), or no /proc: by name.
  if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS && error != ENOENT) return std::unexpected(error);
  if (!names_file(from, fd)) return std::unexpected(ENOENT);
  return rename_no_replace(from, to);
}

void start_writeback(int fd, std::size_t at, std::size_t length) {
  ::sync_file_range(fd, static_cast<off_t>(at), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

namespace {

// True when `path` is still the empty regular file open as `fd`.
bool is_untouched_reservation(const std::string& path, int fd) {
  struct stat named{}, opened{};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(named.st_mode) &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino && named.st_size == 0 &&
         opened.st_size == 0;
}

// For file systems with neither hard links nor a no-replace rename (FAT and
// exFAT through FUSE): the name `to` is first taken by an empty file of our
// own, made exclusively, and `from` is renamed over it only while it is still
// that empty file. Whoever else writes a file under `to` makes the create or
// the check fail, so no file of theirs is replaced; a failure takes the
// reservation away again.
std::expected<void, int> rename_over_reservation(const std::string& from, const std::string& to) {
  auto reservation = open_file(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!reservation) return std::unexpected(reservation.error());
  if (!is_untouched_reservation(to, reservation->get())) return std::unexpected(EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int error = errno;
    unlink_if_names_file(to, reservation->get());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace

std::expected<void, int> rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
  // A hard link never replaces an existing name either.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return std::unexpected(errno);
  return rename_over_reservation(from, to);
}

std::expected<void, int> sync_fd(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return {};
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<void, int> sync_file_system(int fd) {
  for (;;) {
    if (::syncfs(fd) == 0) return {};
    if (errno != EINTR) return std::unexpected(errno);
  }
}

}  // namespace mirvo::files

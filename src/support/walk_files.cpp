/*
 * Walks a folder tree with a shared stack of pending folder paths, seeded with the root. Each
 * walker pops one folder under the mutex, lists it with the lock released, then pushes the
 * subfolders it found and wakes the others. The `busy` count separates "queue momentarily empty"
 * from "walk finished". The calling thread walks as worker 0, then waits until every helper has
 * reported its end.
 */
#include "support/walk_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "support/fd.hpp"
#include "support/paths.hpp"

namespace mirvo::files {
namespace {

constexpr std::size_t kListingBuffer = 32 * 1024;

// Opens a folder below the root without following a link in its last
// component. Paths longer than the system allows are opened component by
// component from the root, so depth never limits the walk.
int open_folder(const std::string& root, const std::string& path, bool is_root) {
  // Only the root may be reached through a link; below it O_NOFOLLOW keeps a link that stands in a
  // folder's place from being entered.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW);
  if (path.size() < PATH_MAX) {
    for (;;) {
      int fd = ::open(path.c_str(), flags);
      if (fd >= 0 || errno != EINTR) return fd;
    }
  }
  // Too-long path: open the root, following links as above, then descend one component at a time
  // with openat, each relative to the previous folder.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t at = root.size();
  while (fd >= 0 && at < path.size()) {
    while (at < path.size() && path[at] == '/') ++at;
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(at, end - at);
    at = end;
    // Trailing slashes leave an empty component; the folder opened so far is the answer.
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
  // Number of walkers currently listing a folder whose subfolders are not yet queued.
  unsigned busy = 0;
};

void list_folder(const std::string& root, const std::string& folder, bool is_root, unsigned worker,
                 std::vector<std::byte>& buffer, std::vector<std::string>& subfolders,
                 const std::function<void(unsigned, const WalkedFile&)>& on_file) {
  Fd fd(open_folder(root, folder, is_root));
  if (!fd) return;
  for (;;) {
    // Fills the buffer with raw entry records; 0 means the listing is done, below 0 an error, and
    // EINTR is retried.
    ssize_t got = ::getdents64(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      // Records vary in length, so d_reclen gives the offset of the next one.
      at += entry->d_reclen;
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      // Some file systems report no type; lstat-style fstatat decides, and anything neither
      // folder, link nor regular file is treated as a non-regular file.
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
  // Pending holds only the root until it is listed, so the first folder popped is always the root.
  bool root_taken = false;

  auto work = [&](unsigned worker) {
    std::vector<std::byte> buffer(kListingBuffer);
    std::vector<std::string> subfolders;
    std::unique_lock lock(queue.mutex);
    for (;;) {
      // Wakes for queued work, or when nobody is busy; with an empty queue the latter means the
      // walk is over.
      queue.wake.wait(lock, [&] { return !queue.pending.empty() || queue.busy == 0; });
      if (queue.pending.empty()) return;  // nothing queued and nobody listing: done
      std::string folder = std::move(queue.pending.back());
      queue.pending.pop_back();
      bool is_root = !root_taken;
      root_taken = true;
      // Counted busy before unlocking, so an idle walker cannot see an empty queue and zero busy
      // and quit while this folder may still add subfolders.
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
    // The task refers to this frame's locals; the final wait keeps them alive until each helper
    // has decremented helpers_running.
    start_helper([&, worker] {
      work(worker);
      std::lock_guard lock(queue.mutex);
      --helpers_running;
      queue.wake.notify_all();
    });
  }
  work(0);
  std::unique_lock lock(queue.mutex);
  // A helper that start_helper ran inline has already decremented the count, so this wait cannot
  // hang on it.
  queue.wake.wait(lock, [&] { return helpers_running == 0; });
}

}  // namespace mirvo::files

#include "raw/temporary_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <optional>

#include "support/crypto.hpp"

namespace mirvo::raw {
namespace {

// Temporary files are ".mirvo-partial-{tag}-{fileName}" in the destination
// folder; the tag is the item index, a dot and random bits, so that no two
// copies, of one call or of two, ever pick the same name.
constexpr std::string_view kPartialPrefix = ".mirvo-partial-";
constexpr std::size_t kRandomTagBytes = 6;
// A new name is lost only to another copy's sweep in the instant between
// creating and locking it; a few tries are plenty.
constexpr int kTemporaryNameTries = 8;

std::string temporary_tag(std::uint64_t index) {
  std::string tag = std::to_string(index) + ".";
  if (auto bytes = crypto::random_bytes(kRandomTagBytes)) return tag + crypto::hex_lower(*bytes);
  // No random source: this process and this instant are unique enough.
  return tag + std::to_string(::getpid()) + "x" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The file name a temporary name was made for, or none for other names.
// Older copies wrote the item index alone as the tag.
std::optional<std::string_view> partial_file_name(std::string_view entry) {
  if (!entry.starts_with(kPartialPrefix)) return std::nullopt;
  entry.remove_prefix(kPartialPrefix.size());
  std::size_t dash = entry.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == entry.size()) return std::nullopt;
  for (char c : entry.substr(0, dash)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') return std::nullopt;
  }
  return entry.substr(dash + 1);
}

// Open-file-description locks: they belong to one open file, not to the
// process, so they also keep off a sweep of this process, and they go with
// the last descriptor, also when the process is killed.
bool lock_whole_file(int fd, short type, bool wait) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Removes one leftover, unless a running copy holds it; a name that is gone
// meanwhile is no failure (another call removed or moved it).
std::expected<void, int> remove_leftover(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::expected<void, int>{} : std::unexpected(errno);
  files::Fd held;
  if (S_ISREG(st.st_mode)) {
    auto fd = files::open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    // Not ours to open (another user's copy), or gone: left alone.
    if (!fd) return {};
    if (!lock_whole_file(fd->get(), F_RDLCK, false)) return {};  // a copy is at work on it
    if (!files::names_file(path, fd->get())) return {};
    held = std::move(*fd);  // locked until it is gone
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
  return {};
}

}  // namespace

std::expected<TemporaryCopy, int> TemporaryCopy::create(std::string_view folder, std::string_view name,
                                                        std::uint64_t index) {
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    std::string path = std::string(folder).append(kPartialPrefix).append(temporary_tag(index)).append("-").append(name);
    // Readable and writable by us whatever the source's mode, so that the
    // copy of a file only others may read can be checked; never through a
    // link or into a file that appeared meanwhile.
    auto fd = files::open_file(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd && fd.error() == EEXIST) continue;
    if (!fd) return std::unexpected(fd.error());
    // Where the file system has no locks a sweep cannot lock it either, and
    // leaves it alone.
    lock_whole_file(fd->get(), F_WRLCK, true);
    TemporaryCopy copy(std::move(path), std::move(*fd));
    // A sweep may have taken the name between the create and the lock.
    if (files::names_file(copy.path_, copy.fd())) return copy;
  }
  return std::unexpected(EEXIST);
}

TemporaryCopy::~TemporaryCopy() {
  if (fd_ && !moved_) files::unlink_if_names_file(path_, fd_.get());
}

Leftovers::Leftovers(const std::string& folder) : folder_(folder) {
  DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    if (auto name = partial_file_name(entry->d_name)) by_name_[std::string(*name)].emplace_back(entry->d_name);
  }
  ::closedir(listing);
}

std::expected<void, std::string> Leftovers::remove(std::string_view name) {
  auto found = by_name_.find(name);
  if (found == by_name_.end()) return {};
  for (const auto& entry : found->second) {
    std::string path = folder_ + entry;
    if (auto removed = remove_leftover(path); !removed) {
      return std::unexpected(path + ": " + files::os_error_text(removed.error()));
    }
  }
  by_name_.erase(found);
  return {};
}

}  // namespace mirvo::raw

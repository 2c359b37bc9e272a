#include "raw/temporary_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <chrono>
#include <optional>

#include "support/crypto.hpp"
#include "support/os_error.hpp"
#include "support/rename_no_replace.hpp"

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
// What a temporary name adds to the file name at most: the prefix, a tag of
// the longest index, and the dash.
constexpr std::size_t kLongestAddition = kPartialPrefix.size() + 20 + 1 + 2 * kRandomTagBytes + 1;
// A file name too long to fit is cut and ends in "~" and this many hex digits
// of its digest, so that two long names with one start stay apart.
constexpr std::size_t kNameDigestDigits = 16;

// The longest file name the folder takes, in bytes.
std::size_t name_limit(std::string_view folder) {
  long limit = ::pathconf(folder.empty() ? "." : std::string(folder).c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// The part of a temporary name that stands for the file name `name`: the
// name itself where the temporary name then fits the folder's limit,
// otherwise as much of its start as fits (never half a UTF-8 character)
// and its digest. The same for every copy of the name, so the sweep finds it.
std::string name_part(std::string_view name, std::size_t limit) {
  const std::size_t room = limit > kLongestAddition ? limit - kLongestAddition : 0;
  if (name.size() <= room) return std::string(name);
  std::size_t head = room > kNameDigestDigits + 1 ? room - kNameDigestDigits - 1 : 0;
  while (head > 0 && (static_cast<unsigned char>(name[head]) & 0xC0) == 0x80) --head;
  auto digest = crypto::sha256(name);
  return std::string(name.substr(0, head)) + "~" + crypto::hex_lower(digest).substr(0, kNameDigestDigits);
}

std::string temporary_tag(std::uint64_t index) {
  std::string tag = std::to_string(index) + ".";
  if (auto bytes = crypto::random_bytes(kRandomTagBytes)) return tag + crypto::hex_lower(*bytes);
  // No random source: this process and this instant are unique enough, in
  // the same form.
  std::string instant = std::to_string(::getpid()) + "x" +
                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  return tag + crypto::hex_lower(crypto::sha256(instant)).substr(0, 2 * kRandomTagBytes);
}

bool all_of(std::string_view text, bool (*test)(char)) {
  for (char c : text) {
    if (!test(c)) return false;
  }
  return true;
}

bool is_decimal(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_decimal(c) || (c >= 'a' && c <= 'f'); }

// A tag this copy writes: the item index in decimal (no leading zero, at
// most 20 digits), alone as older copies wrote it, or with a dot and the
// random bits in lowercase hex.
bool is_temporary_tag(std::string_view tag) {
  std::string_view index = tag.substr(0, tag.find('.'));
  if (index.empty() || index.size() > 20 || !all_of(index, is_decimal)) return false;
  if (index.size() > 1 && index.front() == '0') return false;
  if (index.size() == 20 && index > "18446744073709551615") return false;
  if (index.size() == tag.size()) return true;
  std::string_view random = tag.substr(index.size() + 1);
  return random.size() == 2 * kRandomTagBytes && all_of(random, is_lower_hex);
}

// The file name a temporary name was made for, or none for other names.
std::optional<std::string_view> partial_file_name(std::string_view entry) {
  if (!entry.starts_with(kPartialPrefix)) return std::nullopt;
  entry.remove_prefix(kPartialPrefix.size());
  std::size_t dash = entry.find('-');
  if (dash == std::string_view::npos || dash + 1 == entry.size()) return std::nullopt;
  if (!is_temporary_tag(entry.substr(0, dash))) return std::nullopt;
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
  // Only files are ever ours: a folder, link, FIFO or device of that name
  // belongs to someone else.
  if (!S_ISREG(st.st_mode)) return {};
  auto fd = files::open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  // Not ours to open (another user's copy), or gone: left alone.
  if (!fd) return {};
  if (!lock_whole_file(fd->get(), F_RDLCK, false)) return {};  // a copy is at work on it
  if (!files::names_file(path, fd->get())) return {};
  // Held, and so locked, until it is gone.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
  return {};
}

}  // namespace

std::expected<TemporaryCopy, int> TemporaryCopy::create(std::string_view folder, std::string_view name,
                                                        std::uint64_t index) {
  const std::string part = name_part(name, name_limit(folder));
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    std::string path = std::string(folder).append(kPartialPrefix).append(temporary_tag(index)).append("-").append(part);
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

Leftovers::Leftovers(const std::string& folder) : folder_(folder), name_limit_(name_limit(folder)) {
  DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    if (auto name = partial_file_name(entry->d_name)) by_name_[std::string(*name)].emplace_back(entry->d_name);
  }
  ::closedir(listing);
}

std::expected<void, std::string> Leftovers::remove(std::string_view name) {
  // Under the whole name, and under its cut form where it is too long.
  if (auto removed = remove_group(name); !removed) return removed;
  std::string part = name_part(name, name_limit_);
  return part == name ? std::expected<void, std::string>{} : remove_group(part);
}

std::expected<void, std::string> Leftovers::remove_group(std::string_view part) {
  auto found = by_name_.find(part);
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

#include "raw/raw_scan.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "raw/blocking_job.hpp"
#include "raw/raw_names.hpp"
#include "runtime/worker_count.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/walk_files.hpp"

namespace mirvo::raw {
namespace {

constexpr std::string_view kSourceUnreadable = "Seçilen RAW kaynak klasörü okunamıyor.";
// Listing threads; each holds at most one folder open, well under the limit
// of 10 open listings.
constexpr unsigned kMaxWalkThreads = 8;

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Picked names by key: the first picked name of a key wins.
struct Selection {
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_of_key;
  std::vector<std::string> display_names;
};

Selection select_names(const std::vector<std::string>& names) {
  Selection selection;
  for (const auto& name : names) {
    auto key = normalized_stem(name);
    if (!key) continue;
    auto [it, added] = selection.index_of_key.try_emplace(std::move(*key), selection.display_names.size());
    if (added) selection.display_names.emplace_back(file_stem(*file_name(name)));
  }
  return selection;
}

// What one listing thread found; padded so counters do not share a line.
struct alignas(64) WorkerFinds {
  std::uint64_t ignored = 0;
  std::vector<std::pair<std::size_t, std::string>> paths;  // selection index, path text
};

}  // namespace

std::expected<RawScanResult, std::string> scan_raw_folder(const std::vector<std::string>& selected_base_filenames,
                                                          const std::string& source_directory,
                                                          const runtime::ThreadStarter& threads_from) {
  if (source_directory.find('\0') != std::string::npos || !files::is_directory(source_directory)) {
    return std::unexpected(std::string(kSourceUnreadable));
  }
  // Only RAW files whose key was picked can reach the result, so the walk
  // keeps just those.
  const Selection selection = select_names(selected_base_filenames);

  const auto threads = static_cast<unsigned>(std::min<std::size_t>(runtime::processors_available(), kMaxWalkThreads));
  std::vector<WorkerFinds> finds(threads);
  const auto start_helper = [&threads_from](std::move_only_function<void()> work) {
    threads_from.start([work = std::move(work)](runtime::Placement) mutable { work(); });
  };
  files::walk_files(source_directory, threads, [&](unsigned worker, const files::WalkedFile& file) {
    WorkerFinds& mine = finds[worker];
    // A FIFO, socket or device is never offered, whatever its name: reading
    // it could block or never end.
    if (!file.regular || !is_raw_file(file.name)) {
      ++mine.ignored;
      return;
    }
    auto key = normalized_stem(file.name);
    if (!key) return;
    // A path that is not valid UTF-8 has no text that names the file, so it
    // is passed over like the files that are not RAW files.
    if (!text::is_valid_utf8(file.folder)) {
      ++mine.ignored;
      return;
    }
    auto it = selection.index_of_key.find(std::string_view(*key));
    if (it == selection.index_of_key.end()) return;
    mine.paths.emplace_back(it->second, files::join_path(file.folder, file.name));
  }, start_helper);

  std::vector<std::vector<std::string>> paths_of(selection.display_names.size());
  RawScanResult result;
  for (auto& mine : finds) {
    result.ignored_count += mine.ignored;
    for (auto& [index, path] : mine.paths) paths_of[index].push_back(std::move(path));
  }
  for (std::size_t i = 0; i < paths_of.size(); ++i) {
    const std::string& display = selection.display_names[i];
    auto& paths = paths_of[i];
    if (paths.empty()) {
      result.missing.push_back(display);
    } else if (paths.size() == 1) {
      result.matches.push_back(RawMatch{display, std::move(paths.front())});
    } else {
      std::stable_sort(paths.begin(), paths.end());
      result.ambiguous.push_back(AmbiguousRaw{display, std::move(paths)});
    }
  }
  // std::string orders by unsigned bytes: the UTF-8 byte order.
  std::stable_sort(result.matches.begin(), result.matches.end(),
                   [](const RawMatch& a, const RawMatch& b) { return a.base_filename < b.base_filename; });
  std::stable_sort(result.missing.begin(), result.missing.end());
  std::stable_sort(result.ambiguous.begin(), result.ambiguous.end(),
                   [](const AmbiguousRaw& a, const AmbiguousRaw& b) { return a.base_filename < b.base_filename; });
  return result;
}

json::Json write_ambiguous_raw(const AmbiguousRaw& ambiguous) {
  json::Json out = json::Json::object();
  out["baseFilename"] = ambiguous.base_filename;
  out["candidates"] = ambiguous.candidates;
  return out;
}

json::Json write_scan_result(const RawScanResult& result) {
  json::Json out = json::Json::object();
  json::Json matches = json::Json::array();
  for (const auto& m : result.matches) matches.push_back(write_raw_match(m));
  json::Json ambiguous = json::Json::array();
  for (const auto& a : result.ambiguous) ambiguous.push_back(write_ambiguous_raw(a));
  out["matches"] = std::move(matches);
  out["missing"] = result.missing;
  out["ambiguous"] = std::move(ambiguous);
  out["ignoredCount"] = result.ignored_count;
  return out;
}

std::expected<RawScanResult, std::string> scan_raws(std::vector<std::string> selected_base_filenames,
                                                    std::string source_directory, runtime::Runtime& runtime) {
  return run_blocking_job(runtime, [names = std::move(selected_base_filenames), source = std::move(source_directory),
                                    threads = runtime.threads()] { return scan_raw_folder(names, source, threads); });
}

}  // namespace mirvo::raw

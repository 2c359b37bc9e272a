// Temporary definitions so the command table links while the RAW engine is
// being written; replaced file by file.
#include "raw/raw_copy.hpp"
#include "raw/raw_scan.hpp"

namespace mirvo::raw {

// Writes the same two keys that the object form of read_raw_match expects.
json::Json write_raw_match(const RawMatch& match) {
  return json::Json{{"baseFilename", match.base_filename}, {"rawPath", match.raw_path}};
}
std::expected<RawMatch, std::string> read_raw_match(const json::Json& value) {
  // Record::open gets the two accepted keys and the type name for its errors, and its error is
  // returned before any field is read.
  auto record = json::Record::open(value, {"baseFilename", "rawPath"}, "struct RawMatch");
  if (!record) return std::unexpected(record.error());
  // baseFilename is read before rawPath, so when both are wrong the error names baseFilename.
  auto base = record->required_string("baseFilename");
  if (!base) return std::unexpected(base.error());
  auto path = record->required_string("rawPath");
  if (!path) return std::unexpected(path.error());
  return RawMatch{*base, *path};
}
json::Json write_scan_result(const RawScanResult&) { return json::Json::object(); }
json::Json write_copy_summary(const RawCopySummary&) { return json::Json::object(); }
std::expected<RawScanResult, std::string> scan_raws(std::vector<std::string>, std::string, bridge::Runtime&) {
  return std::unexpected(std::string("scan_raws is not built yet"));
}
std::expected<RawCopySummary, std::string> copy_raws(std::vector<RawMatch>, std::string, bridge::Runtime&) {
  return std::unexpected(std::string("copy_raws is not built yet"));
}

}  // namespace mirvo::raw

/*
 * Turns a RawCopySummary into a JSON object: the copied, already-present and collision path lists
 * go out as they stand, and each failure becomes a path and reason object made by
 * write_failed_copy, kept in the summary's order.
 */
#include "raw/copy_summary.hpp"

namespace mirvo::raw {

json::Json write_failed_copy(const FailedCopy& failed) {
  json::Json out = json::Json::object();
  out["path"] = failed.path;
  out["reason"] = failed.reason;
  return out;
}

json::Json write_copy_summary(const RawCopySummary& summary) {
  json::Json out = json::Json::object();
  json::Json failed = json::Json::array();
  // Each failure is written in the same order as summary.failed, so the JSON order matches the
  // order the copy recorded its failures.
  for (const auto& f : summary.failed) failed.push_back(write_failed_copy(f));
  out["copied"] = summary.copied;
  out["alreadyPresent"] = summary.already_present;
  out["collisions"] = summary.collisions;
  out["failed"] = std::move(failed);
  return out;
}

}  // namespace mirvo::raw

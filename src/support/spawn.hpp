// Starts a program without waiting for it (it is not our child afterwards).
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace mirvo::process {

// Looks `program` up in PATH when it holds no "/".
std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace mirvo::process

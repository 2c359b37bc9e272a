// Real folders for the RAW tests: a temporary tree removed afterwards.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "unit/temporary_folder.hpp"

namespace mirvo::raw::testing {

using TempDir = ::mirvo::testing::TemporaryFolder;

// Creates any missing parent folders first so a test can name a nested path directly, truncates an
// existing file, and throws if the stream has failed once the bytes are written.
inline void write_file(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, because
// the failed stream gives no characters.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

}  // namespace mirvo::raw::testing

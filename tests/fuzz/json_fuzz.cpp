// The strict JSON reader on any text: it either fails with a located error
// or gives a value whose compact text reads back to the same value, and the
// typed readers built on it answer every value without crashing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/json.hpp"

using namespace mirvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse_strict(text);
  if (!value) {
    if (value.error().empty()) std::abort();
    return 0;
  }
  // The writer's text is valid strict JSON, and writing is stable.
  auto written = json::dump(*value);
  auto again = json::parse_strict(written);
  if (!again || json::dump(*again) != written) std::abort();

  (void)json::describe(*value);
  (void)json::read_string(*value);
  (void)json::read_bool(*value);
  (void)json::read_string_list(*value);
  if (auto record = json::Record::open(*value, {"id", "name"}, "struct Fuzz")) {
    (void)record->required_string("id");
    (void)record->optional_string("name");
  }
  return 0;
}

// Form and percent coding on any bytes: decoding gives valid UTF-8, and
// what the encoders write decodes back to what they were given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/form_urlencoded.hpp"
#include "support/percent_encoding.hpp"
#include "support/text.hpp"

using namespace mirvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto pairs = form::parse(text);
  std::vector<std::pair<std::string_view, std::string_view>> views;
  for (const auto& [name, value] : pairs) {
    if (!text::is_valid_utf8(name) || !text::is_valid_utf8(value)) std::abort();
    views.emplace_back(name, value);
  }
  // Written and read again, the pairs come back as they are, in order.
  if (form::parse(form::serialize(views)) != pairs) std::abort();

  // Both encoders leave nothing a decoder could read differently.
  const std::string valid = text::to_valid_utf8(text);
  for (const std::string& encoded :
       {form::encode_component(valid), support::percent_encode(valid, support::in_path_segment_set)}) {
    for (char c : encoded) {
      if (c == '&' || c == '=' || c == '/' || c == '?' || c == '#' || c == ' ' || static_cast<unsigned char>(c) > 0x7E) {
        std::abort();
      }
    }
    auto decoded = form::parse("k=" + encoded);
    if (decoded.size() != 1 || decoded[0].second != valid) std::abort();
  }
  return 0;
}

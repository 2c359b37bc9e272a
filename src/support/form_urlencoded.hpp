// application/x-www-form-urlencoded as the WHATWG URL Standard defines it:
// the serializer used for query strings and form bodies, and the parser used
// to read a query back into pairs.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirvo::form {

using Pair = std::pair<std::string, std::string>;

// A-Z, a-z, 0-9, "*", "-", ".", "_" stay; a space becomes "+"; every other
// byte becomes "%XX" (upper-case hex).
std::string encode_component(std::string_view text);

// "k1=v1&k2=v2", pairs in the given order.
std::string serialize(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

// Splits at "&" (empty pieces skipped), then at the first "="; "+" becomes a
// space, "%XX" becomes that byte (malformed escapes stay as they are) and
// invalid UTF-8 in the result is replaced by U+FFFD. Pairs in input order.
std::vector<Pair> parse(std::string_view input);

}  // namespace mirvo::form

/*
 * Tests url::parse against the WHATWG URL rules. It covers the normalised href, the kind and
 * written form of the host, the error text for refused input, the split parts and default ports,
 * the origin, and that an href parses back to itself. Each table pairs an input with its expected
 * result, and a failing case names its input.
 */
#include "support/url.hpp"

#include <gtest/gtest.h>

namespace mirvo::url {
namespace {

struct HrefCase {
  const char* input;
  const char* href;
};

// Expected values as a WHATWG-conformant parser (browsers) gives them.
TEST(UrlParse, NormalisesToTheStandardForm) {
  // Special schemes get lower-cased hosts, backslashes read as slashes, default ports dropped and
  // dot segments resolved. Tabs and line breaks are removed anywhere, and outer spaces are
  // trimmed. An unknown scheme such as foo keeps its host's case, and mailto keeps its opaque path
  // as written.
  const HrefCase cases[] = {
      {"HTTPS://Example.COM", "https://example.com/"},
      {"  https://example.com/a  ", "https://example.com/a"},
      {"ht\ttp://exa\nmple.com/\r", "http://example.com/"},
      {"https:example.com", "https://example.com/"},
      {"https:////example.com///a", "https://example.com///a"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"http://ex%41mple.com/", "http://example.com/"},
      {"https://münchen.de/", "https://xn--mnchen-3ya.de/"},
      {"https://EXAMPLE.com:443/", "https://example.com/"},
      {"http://example.com:80/", "http://example.com/"},
      {"http://example.com:443/", "http://example.com:443/"},
      {"https://example.com:/", "https://example.com/"},
      {"https://example.com:0080/", "https://example.com:80/"},
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h/a/%2e/b/%2E%2e/c", "http://h/a/c"},
      {"http://h/a/..", "http://h/"},
      {"http://h/a%2eb", "http://h/a%2eb"},
      {"http://h/a b\"<>`{}^", "http://h/a%20b%22%3C%3E%60%7B%7D%5E"},
      {"http://h/?a b'\"", "http://h/?a%20b%27%22"},
      {"foo://h/?a b'", "foo://h/?a%20b'"},
      {"http://h/#a b`", "http://h/#a%20b%60"},
      {"http://h/?", "http://h/?"},
      {"http://h/#", "http://h/#"},
      {"http://h?q#f", "http://h/?q#f"},
      {"http://h/?a\\b", "http://h/?a\\b"},
      {"http://us er:p@ss@h/", "http://us%20er:p%40ss@h/"},
      {"http://h/%zz", "http://h/%zz"},
      {"https://h/ü", "https://h/%C3%BC"},
      {"foo://LocalHost/x", "foo://LocalHost/x"},
      {"mailto:A@b c", "mailto:A@b c"},
      {"foo:/a/../b", "foo:/b"},
      {"file:///tmp/x", "file:///tmp/x"},
      {"file://localhost/tmp/x", "file:///tmp/x"},
      {"file://Server/share", "file://server/share"},
      {"wss://h:443/", "wss://h/"},
  };
  // ASSERT stops at an input that fails to parse, since no href can be read from an error.
  for (const auto& c : cases) {
    auto url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

struct HostCase {
  const char* input;
  HostKind kind;
  const char* host;
};

TEST(UrlParse, ReadsHostsAsTheStandardDoes) {
  // IPv4 hosts take hex parts with 0x, octal parts with a leading zero, a trailing dot and percent
  // or full-width digits. With fewer than four parts, the last one fills the remaining bytes:
  // 2130706433 = 127 * 2^24 + 1 gives 127.0.0.1. If the last part is not a number, as in "-1", the
  // host is a domain.
  const HostCase cases[] = {
      {"http://0x7f.1/", HostKind::ipv4, "127.0.0.1"},
      {"http://127.1/", HostKind::ipv4, "127.0.0.1"},
      {"http://127.1./", HostKind::ipv4, "127.0.0.1"},
      {"http://2130706433/", HostKind::ipv4, "127.0.0.1"},
      {"http://0177.0.0.1/", HostKind::ipv4, "127.0.0.1"},
      {"http://0x7F.0X0.00.0x1/", HostKind::ipv4, "127.0.0.1"},
      {"http://0x/", HostKind::ipv4, "0.0.0.0"},
      {"http://%31%32%37.0.0.1/", HostKind::ipv4, "127.0.0.1"},
      {"http://\uff11\uff12\uff17\u3002\uff10\uff0e\uff10.1/", HostKind::ipv4, "127.0.0.1"},
      {"http://127.0.0.2/", HostKind::ipv4, "127.0.0.2"},
      {"http://255.255.255.255/", HostKind::ipv4, "255.255.255.255"},
      {"http://1.0.0.-1/", HostKind::domain, "1.0.0.-1"},
      {"http://LOCALHOST/", HostKind::domain, "localhost"},
      {"http://localhost./", HostKind::domain, "localhost."},
      {"http://[::1]/", HostKind::ipv6, "[::1]"},
      {"http://[0:0:0:0:0:0:0:1]/", HostKind::ipv6, "[::1]"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", HostKind::ipv6, "[2001:db8::1:0:0:1]"},
      {"http://[::ffff:127.0.0.1]/", HostKind::ipv6, "[::ffff:7f00:1]"},
      {"http://[1:0:1:0:1:0:1:0]/", HostKind::ipv6, "[1:0:1:0:1:0:1:0]"},
      {"foo://0x7f.1/", HostKind::opaque, "0x7f.1"},
      {"foo:bar", HostKind::none, ""},
      {"file:///x", HostKind::empty, ""},
  };
  // An IPv6 host is written with only the longest run of two or more zero groups compressed, the
  // first of equal runs: 2001:db8:0:0:1:0:0:1 becomes [2001:db8::1:0:0:1].
  for (const auto& c : cases) {
    auto url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
    EXPECT_EQ(url->host_kind, c.kind) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
  }
}

TEST(UrlParse, RefusesWhatTheStandardRefuses) {
  const struct {
    const char* input;
    const char* error;
  } cases[] = {
      {"", "relative URL without a base"},
      {"example.com", "relative URL without a base"},
      {"/functions/v1", "relative URL without a base"},
      {"1http://h/", "relative URL without a base"},
      {"http://", "empty host"},
      {"https:///", "empty host"},
      {"http://:80/", "empty host"},
      {"http://u@/", "invalid credentials"},
      {"http://4294967296/", "invalid IPv4 address"},
      {"http://1.2.3.09/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://256.0.0.1/", "invalid IPv4 address"},
      {"http://1.2.3.0x100/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[::1%25eth0]/", "invalid IPv6 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://h:65536/", "invalid port number"},
      {"http://h:8o/", "invalid port number"},
      {"http://a b/", "invalid domain character"},
      {"http://a|b/", "invalid domain character"},
      {"http://a%2fb/", "invalid domain character"},
      {"http://a%25b/", "invalid domain character"},
      {"foo://a b/", "invalid domain character"},
      {"http://\xff/", "invalid international domain name"},
      // Allowed by the standard, refused by libcurl underneath (documented).
      {"http://a!b/", "invalid domain character"},
  };
  // The href in the message is evaluated only when the assertion fails, which is when the parse
  // succeeded and url holds a value.
  for (const auto& c : cases) {
    auto url = parse(c.input);
    ASSERT_FALSE(url.has_value()) << c.input << " gave " << url->href();
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

TEST(UrlParse, SplitsTheParts) {
  // Credentials keep their case while scheme and host are lower-cased.
  auto url = parse(" HTTPS://User:Pw@Example.COM:8443/a/./b?x=1&y#top ").value();
  EXPECT_EQ(url.scheme, "https");
  EXPECT_TRUE(url.special());
  EXPECT_EQ(url.username, "User");
  EXPECT_EQ(url.password, "Pw");
  EXPECT_EQ(url.host, "example.com");
  EXPECT_EQ(url.port, 8443);
  EXPECT_EQ(url.port_or_default(), 8443);
  EXPECT_EQ(url.path, "/a/b");
  EXPECT_EQ(url.query, "x=1&y");
  EXPECT_EQ(url.fragment, "top");
  EXPECT_EQ(url.href(), "https://User:Pw@example.com:8443/a/b?x=1&y#top");

  auto plain = parse("https://example.com").value();
  EXPECT_EQ(plain.port, std::nullopt);
  EXPECT_EQ(plain.port_or_default(), 443);
  EXPECT_EQ(plain.path, "/");
  EXPECT_EQ(plain.query, std::nullopt);
  EXPECT_EQ(plain.fragment, std::nullopt);

  // An unknown scheme has no default port, and its path may stay empty.
  EXPECT_EQ(parse("foo://h").value().port_or_default(), std::nullopt);
  EXPECT_EQ(parse("foo://h").value().path, "");
}

TEST(UrlParse, OriginIsSchemeHostAndAnyOtherThanTheDefaultPort) {
  // For http a backslash ends the authority, so the host is h.example.com and the rest is path.
  // User and default port are left out; about and file give an empty origin.
  const std::pair<const char*, const char*> cases[] = {
      {" HTTPS://User@Example.COM:443/a?q#f ", "https://example.com"},
      {"http://h.example.com\\@other.example/", "http://h.example.com"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080"},
      {"wss://[0::1]:8443", "wss://[::1]:8443"},
      {"mirvo://studio.localhost", "mirvo://studio.localhost"},
      {"foo://H:80/x", "foo://H:80"},
      {"about:blank", ""},
      {"file:///tmp/x", ""},
  };
  for (const auto& [input, origin] : cases) EXPECT_EQ(parse(input).value().origin(), origin) << input;
}

TEST(UrlParse, HrefParsesBackToItself) {
  // Each input changes on its first parse, and that href must come back unchanged from a second
  // parse.
  for (const char* input : {"https:\\\\EX%41MPLE.com:443\\a\\..\\b c?d e#f g", "http://0x7f.1:8080/x/%2e%2e/y",
                            "http://[0::1]:80/?q", "foo://H/a/./b"}) {
    auto once = parse(input).value();
    auto twice = parse(once.href()).value();
    EXPECT_EQ(twice.href(), once.href()) << input;
  }
}

}  // namespace
}  // namespace mirvo::url

#include "raw/raw_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mirvo::raw {
namespace {

struct StemCase {
  std::string input;
  std::optional<std::string> key;
};

TEST(NormalizedStem, FollowsTheKeyRules) {
  const StemCase cases[] = {
      {"DSC_0001.ARW", "dsc_0001"},
      {"IMG_0001", "img_0001"},
      {"a.b.c", "a.b"},
      {"name.", "name"},
      {".arw", ".arw"},         // a leading dot is no extension
      {"..arw", "."},           // the last dot is not the first character
      {"DSC.0001", "dsc"},      // a picked name loses what follows its last dot
      {"  IMG_1 \t", "img_1"},  // blanks around
      {"\u00A0IMG_1\u3000", "img_1"},
      {"\u2007\u205FIMG_1\u0085", "img_1"},
      {"\x1FIMG_1", "\x1Fimg_1"},  // U+001F is not White_Space
      {"2024/IMG_1", "img_1"},
      {"2024\\IMG_1.cr2", "2024\\img_1"},  // a backslash is part of a name here
      {"IMG_4001\\back.CR2", "img_4001\\back"},
      {"dir/IMG_1.ARW/", "img_1"},
      {"dir/IMG_1.ARW/.", "img_1"},
      {"ΟΔΟΣ", "οδος"},                    // final sigma
      {"ΟΔΟΣ Α", "οδος α"},
      {"İstanbul", "i\u0307stanbul"},     // full lower-casing, no Turkish locale
      {"IMG", "img"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {" .jpg", std::nullopt},  // stem only blanks
      {"..", std::nullopt},
      {"dir/..", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"\xFF\xFEimg.jpg", std::nullopt},  // stem not valid text
      {"img.\xFF", "img"},                // the invalid part is dropped with the extension
      // Composed and decomposed forms of one name give one key.
      {"\u00C7i\u00E7ek_01", "\u00E7i\u00E7ek_01"},
      {"C\u0327ic\u0327ek_01.CR2", "\u00E7i\u00E7ek_01"},
      {"  c\u0327ic\u0327ek_01 ", "\u00E7i\u00E7ek_01"},
      {"I\u0307stanbul", "i\u0307stanbul"},  // no composed small i with dot above
      {"\u212B", "\u00E5"},                  // the Angstrom sign is canonically the ring A
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_stem(c.input), c.key) << c.input;
}

TEST(FileStem, KeepsTheNameAsWritten) {
  EXPECT_EQ(file_stem(*file_name("  IMG_1 .jpg")), "  IMG_1 ");
  EXPECT_EQ(file_stem(*file_name("2024/Img_2")), "Img_2");
  EXPECT_EQ(file_extension("name."), "");
  EXPECT_EQ(file_extension(".arw"), std::nullopt);
  EXPECT_EQ(file_extension("noext"), std::nullopt);
}

TEST(IsRawFile, TestsTheLastExtensionCaseBlind) {
  for (auto extension : RAW_EXTENSIONS) {
    std::string lower = "IMG_1." + std::string(extension);
    std::string upper = lower;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(is_raw_file(lower)) << lower;
    EXPECT_TRUE(is_raw_file(upper)) << upper;
  }
  const std::pair<std::string, bool> cases[] = {
      {"IMG_1.Arw", true},   {"a/b\\IMG_1.nEf", true}, {"IMG_1.tiff", false},     {"IMG_1", false},
      {".arw", false},       {"photo.arw.jpg", false}, {"photo.jpg.arw", true},   {"name.", false},
      {"x.ar", false},       {"x.arwx", false},        {"x.\xFF\xFE\xFD", false}, {"x.ＡＲＷ", false},
      {"dir/x.arw/..", false}, {"", false},            {"x.jpg", false},          {"..arw", true},
  };
  for (const auto& [path, raw] : cases) EXPECT_EQ(is_raw_file(path), raw) << path;
}

}  // namespace
}  // namespace mirvo::raw

/*
 * Checks the text helpers on bytes: UTF-8 repair and validation, trimming, lower-casing and
 * shortening. Inputs are written as hex escapes, so the tests do not depend on the source file's
 * encoding. Some literals are split in two because a hex escape takes in every hex digit after it:
 * "\xFFb" would be read as one escape.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace text = tessork::core::text;

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated 3-byte sequence: one
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::lossy_utf8(c.in), c.out) << c.in;
    // Ties the two functions together: text is valid exactly when the repair leaves it unchanged.
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(text::trim("  \t\r\n x y \n"), "x y");
  EXPECT_EQ(text::trim("\xC2\xA0"
                       "a"
                       "\xE3\x80\x80"),
            "a");  // NBSP, ideographic space
  EXPECT_EQ(text::trim("\xE2\x80\x8B"
                       "a"),
            "\xE2\x80\x8B"
            "a");  // zero-width space is not white
  EXPECT_EQ(text::trim("   "), "");
  // Trimming must cope with invalid UTF-8: the stray byte stays and only the space after it goes.
  EXPECT_EQ(text::trim("a\xFF "), "a\xFF");
}

TEST(Text, LowerCaseIsTheFullMapping) {
  EXPECT_EQ(text::to_lower("ABC def"), "abc def");
  EXPECT_EQ(text::to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(text::to_lower("\xC4\xB0"), "i\xCC\x87");                   // İ -> i + dot above
}

TEST(Text, ExcerptKeepsShortTextsAndCutsLongOnesOnACharacter) {
  EXPECT_EQ(text::excerpt("short"), "short");
  EXPECT_EQ(text::excerpt(std::string(200, 'a')), std::string(200, 'a'));
  // 10 << 20 is 10485760, the byte count the excerpt must report after its first 200 characters.
  const std::string long_text(10 << 20, 'x');
  EXPECT_EQ(text::excerpt(long_text), std::string(200, 'x') + "\u2026 (10485760 bytes)");
  // "é" is two bytes: a cut between them moves back before it.
  EXPECT_EQ(text::excerpt("ab\xC3\xA9zz", 3), "ab\u2026 (6 bytes)");
}

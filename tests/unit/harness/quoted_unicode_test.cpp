// The quoted form outside ASCII: rows at the edges of each escaped category and property, and
// walks over every code point against the Unicode data the table was generated from and against
// what Rust's Debug for str writes (both committed beside this file by tools/unicode/generate.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/quoted.h"
#include "harness/debug_format.h"

namespace {

// An inclusive span of code points: both first and last belong to it.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// A named set of code points from the source Unicode data, listed as inclusive ranges; each set's
// members are escaped in the quoted form.
struct SourceProperty {
  std::string_view name;
  std::span<const CodePointRange> ranges;
};

#include "rust_escapes.inc"
#include "unicode_source.inc"

// The highest code point; the membership vectors hold one entry for each value from 0 to this one,
// 0x110000 entries in all.
constexpr char32_t kLastCodePoint = 0x10FFFF;

bool is_surrogate(char32_t code_point) { return code_point >= 0xD800 && code_point <= 0xDFFF; }

// Encodes one code point as UTF-8 using the length boundaries 0x80, 0x800 and 0x10000. For
// example, U+20AC gives E2 82 AC. Surrogates are not rejected, but the full walk skips them before
// encoding.
std::string utf8(char32_t c) {
  std::string out;
  const auto byte = [&](char32_t value) { out += static_cast<char>(value); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    // The comma operator sequences the calls, so the lead byte is appended before the continuation
    // bytes.
    byte(0xC0 | (c >> 6)), byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3F)), byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18)), byte(0x80 | ((c >> 12) & 0x3F)), byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
  return out;
}

std::string hex_escape(char32_t code_point) {
  char text[16];
  std::snprintf(text, sizeof text, "\\u{%x}", static_cast<unsigned>(code_point));
  return text;
}

// Expands inclusive ranges into a lookup indexed by code point. Overlapping ranges simply set the
// same entries again.
std::vector<bool> membership(std::span<const CodePointRange> ranges) {
  std::vector<bool> in(kLastCodePoint + 1, false);
  for (const CodePointRange& range : ranges) {
    // The loop stops once c passes range.last, including when last is 0x10FFFF, because char32_t
    // can hold 0x110000.
    for (char32_t c = range.first; c <= range.last; ++c) in[c] = true;
  }
  return in;
}

struct EdgeCase {
  const char* what;
  char32_t code_point;
  // Because empty means "shown as it is", the test compares *escaped against the terminator rather
  // than against a length.
  const char* escaped;  // the form inside the quotes; empty when shown as it is
};

// Lets gtest print a row by its description instead of by its bytes.
void PrintTo(const EdgeCase& row, std::ostream* os) { *os << row.what; }

const EdgeCase kEdgeCases[] = {
    {"last C0 control", 0x1F, R"(\u{1f})"},
    {"space", 0x20, ""},
    {"tilde before DEL", 0x7E, ""},
    {"first C1 control", 0x80, R"(\u{80})"},
    {"no-break space", 0xA0, R"(\u{a0})"},
    {"inverted exclamation after it", 0xA1, ""},
    {"soft hyphen, first format char", 0xAD, R"(\u{ad})"},
    {"modifier letter before the combining block", 0x2FF, ""},
    {"first combining mark", 0x300, R"(\u{300})"},
    {"last of the combining block", 0x36F, R"(\u{36f})"},
    {"letter after the combining block", 0x370, ""},
    {"first unassigned", 0x378, R"(\u{378})"},
    {"combining Cyrillic titlo", 0x483, R"(\u{483})"},
    {"enclosing Cyrillic millions sign", 0x489, R"(\u{489})"},
    {"Arabic number sign, format", 0x600, R"(\u{600})"},
    {"Arabic letter mark", 0x61C, R"(\u{61c})"},
    {"Devanagari visarga, spacing mark", 0x903, ""},
    {"Bengali vowel sign AA, extending spacing mark", 0x9BE, R"(\u{9be})"},
    {"Bengali vowel sign I, spacing mark", 0x9BF, ""},
    {"Ogham space mark", 0x1680, R"(\u{1680})"},
    {"Mongolian vowel separator", 0x180E, R"(\u{180e})"},
    {"en quad, first of the spaces", 0x2000, R"(\u{2000})"},
    {"hair space, last of the spaces", 0x200A, R"(\u{200a})"},
    {"zero width non-joiner, format and extending", 0x200C, R"(\u{200c})"},
    {"zero width joiner", 0x200D, R"(\u{200d})"},
    {"hyphen after the format chars", 0x2010, ""},
    {"line separator", 0x2028, R"(\u{2028})"},
    {"paragraph separator", 0x2029, R"(\u{2029})"},
    {"narrow no-break space", 0x202F, R"(\u{202f})"},
    {"invisible plus", 0x2064, R"(\u{2064})"},
    {"unassigned among the format chars", 0x2065, R"(\u{2065})"},
    {"last currency sign", 0x20C1, ""},
    {"unassigned after the currency signs", 0x20C2, R"(\u{20c2})"},
    {"ideographic space", 0x3000, R"(\u{3000})"},
    {"Hangul single dot tone mark, extending spacing mark", 0x302E, R"(\u{302e})"},
    {"CJK ideograph", 0x4E00, ""},
    {"last Hangul jamo before the surrogates", 0xD7FB, ""},
    {"unassigned before the surrogates", 0xD7FC, R"(\u{d7fc})"},
    {"first private use", 0xE000, R"(\u{e000})"},
    {"last private use of the BMP", 0xF8FF, R"(\u{f8ff})"},
    {"CJK compatibility ideograph after it", 0xF900, ""},
    {"noncharacter in Arabic presentation forms", 0xFDD0, R"(\u{fdd0})"},
    {"variation selector 16", 0xFE0F, R"(\u{fe0f})"},
    {"byte order mark", 0xFEFF, R"(\u{feff})"},
    {"halfwidth voiced sound mark, an extending letter", 0xFF9E, R"(\u{ff9e})"},
    {"interlinear annotation anchor", 0xFFF9, R"(\u{fff9})"},
    {"object replacement character", 0xFFFC, ""},
    {"replacement character", 0xFFFD, ""},
    {"noncharacter U+FFFE", 0xFFFE, R"(\u{fffe})"},
    {"first of plane 1", 0x10000, ""},
    {"Kaithi number sign", 0x110BD, R"(\u{110bd})"},
    {"musical stem, extending spacing mark", 0x1D165, R"(\u{1d165})"},
    {"emoji", 0x1F600, ""},
    {"emoji skin-tone modifier", 0x1F3FB, ""},
    {"noncharacter at the end of plane 2", 0x2FFFF, R"(\u{2ffff})"},
    {"last of the newest ideograph block", 0x33479, ""},
    {"unassigned after it", 0x3347A, R"(\u{3347a})"},
    {"unassigned plane 4", 0x40000, R"(\u{40000})"},
    {"language tag", 0xE0001, R"(\u{e0001})"},
    {"cancel tag", 0xE007F, R"(\u{e007f})"},
    {"first variation selector supplement", 0xE0100, R"(\u{e0100})"},
    {"last variation selector supplement", 0xE01EF, R"(\u{e01ef})"},
    {"unassigned after the selectors", 0xE01F0, R"(\u{e01f0})"},
    {"first supplementary private use", 0xF0000, R"(\u{f0000})"},
    {"last private use", 0x10FFFD, R"(\u{10fffd})"},
    {"last scalar value", 0x10FFFF, R"(\u{10ffff})"},
};

class QuotedEdgeTest : public testing::TestWithParam<EdgeCase> {};

TEST_P(QuotedEdgeTest, AloneAndBetweenLetters) {
  const EdgeCase& row = GetParam();
  // An unescaped row is expected to appear as its own UTF-8 bytes.
  const std::string shown = *row.escaped ? std::string(row.escaped) : utf8(row.code_point);
  EXPECT_EQ(harness::quoted(utf8(row.code_point)), "\"" + shown + "\"");
  // The same character between two letters must give the same form, so escaping cannot depend on
  // where the character stands in the string.
  EXPECT_EQ(harness::quoted("a" + utf8(row.code_point) + "b"), "\"a" + shown + "b\"");
}

// Runs the test once for each row of kEdgeCases.
INSTANTIATE_TEST_SUITE_P(Table, QuotedEdgeTest, testing::ValuesIn(kEdgeCases));

// The rule, applied afresh to the categories and the property the table was generated from.
TEST(QuotedUnicode, TableFollowsItsSourceData) {
  // The expected escape set is the union of every source property's members.
  std::vector<bool> expected(kLastCodePoint + 1, false);
  for (const SourceProperty& property : kSourceProperties) {
    const std::vector<bool> in = membership(property.ranges);
    for (char32_t c = 0; c <= kLastCodePoint; ++c) {
      if (in[c]) expected[c] = true;
    }
  }
  // Space is shown as it is even when a source property contains it.
  expected[U' '] = false;
  // The quote and the backslash are escaped whatever the data says, since they delimit and
  // introduce escapes.
  expected[U'"'] = expected[U'\\'] = true;

  int mismatches = 0;
  for (char32_t c = 0; c <= kLastCodePoint; ++c) {
    // Every mismatch is counted, but only the first ten are reported. On a mismatch the actual
    // answer is the opposite of expected[c], which is why the message prints !expected[c].
    if (common::is_escaped_in_quoted_form(c) != expected[c] && ++mismatches <= 10) {
      ADD_FAILURE() << "U+" << std::hex << std::uppercase << static_cast<unsigned>(c)
                    << " escaped: " << !expected[c] << ", the data says " << expected[c];
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(QuotedUnicode, EveryScalarValueAsRustShowsIt) {
  // Both sets of committed data must come from the same Unicode version, or the walk would report
  // data differences as mismatches.
  EXPECT_EQ(kRustUnicodeVersion, kSourceUnicodeVersion);
  const std::vector<bool> rust_escapes = membership(kRustEscapedRanges);
  // The characters with a short escape of their own; these take precedence over the hex form.
  const auto short_escape = [](char32_t c) -> std::string_view {
    switch (c) {
      case U'\0':
        return R"(\0)";
      case U'\t':
        return R"(\t)";
      case U'\n':
        return R"(\n)";
      case U'\r':
        return R"(\r)";
      case U'"':
        return R"(\")";
      case U'\\':
        return R"(\\)";
      default:
        return {};
    }
  };

  int scalar_values = 0;
  int mismatches = 0;
  for (char32_t c = 0; c <= kLastCodePoint; ++c) {
    if (is_surrogate(c)) continue;
    ++scalar_values;
    const std::string_view short_form = short_escape(c);
    const std::string shown = !short_form.empty() ? std::string(short_form)
                              : rust_escapes[c]   ? hex_escape(c)
                                                  : utf8(c);
    const std::string actual = harness::quoted(utf8(c));
    if (actual != "\"" + shown + "\"" && ++mismatches <= 10) {
      ADD_FAILURE() << "U+" << std::hex << std::uppercase << static_cast<unsigned>(c) << ": "
                    << actual << ", Rust writes \"" << shown << "\"";
    }
  }
  // 0x110000 code points minus the 2048 surrogates from 0xD800 to 0xDFFF gives 1112064 scalar
  // values, confirming the loop visited each one.
  EXPECT_EQ(scalar_values, 1112064);
  EXPECT_EQ(mismatches, 0);
}

}  // namespace

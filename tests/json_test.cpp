/*
 * Pins the exact texts that the JSON writer, reader and record reader produce, for both accepted
 * values and error messages. Most tests walk a table of input and expected output, so a new case
 * is usually one more row. Inputs for the value-level tests go through a local parse helper that
 * reports a failure itself, while tests of refused text call the library parser directly. The
 * record test builds a tiny three-field reader and runs it under different rule sets to show what
 * each flag changes.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

namespace json = tessork::core::json;

namespace {
// A failed parse marks the test as failed but does not stop it: the caller carries on with a
// default Value. Callers that index into the result therefore need their own ASSERT first.
json::Value parse(std::string_view s) {
  auto v = json::parse(s);
  EXPECT_TRUE(v.has_value()) << s;
  return v ? *v : json::Value{};
}
}  // namespace

// The NUL case passes an explicit length of 5, since a plain literal would end at the NUL and
// leave only "nul".
TEST(JsonWriter, StringsAreEscapedAndInvalidUtf8IsReplaced) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s", R"("q\"b\\s")"},
      {"t\tn\nr\r", R"("t\tn\nr\r")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f", R"("\u001f")"},
      {"\b\f\x7f", "\"\\b\\f\x7f\""},  // DEL is no control character in JSON
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},  // UTF-8 stays as it is
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_json(c.in), c.out);
}

// 18446744073709551615 is the largest 64-bit unsigned value, so a detour through a signed integer
// or a double would change its digits.
TEST(JsonWriter, NumbersOptionalsAndLists) {
  EXPECT_EQ(json::to_json(std::int64_t{-86400}), "-86400");
  EXPECT_EQ(json::to_json(std::uint64_t{18446744073709551615ull}), "18446744073709551615");
  EXPECT_EQ(json::to_json(std::optional<std::string>{}), "null");
  EXPECT_EQ(json::to_json(std::vector<std::uint32_t>{}), "[]");
  EXPECT_EQ(json::to_json(std::vector<std::string>{"a", "b"}), R"(["a","b"])");
}

TEST(JsonReader, KeepsDuplicateMembersAndNumberKinds) {
  auto v = parse(R"({"a":1,"a":-2,"b":3.0,"c":[true,null,"x"]})");
  // These two must be ASSERTs, because the lines below index the members by position.
  ASSERT_EQ(v.type, json::Value::Type::Object);
  ASSERT_EQ(v.object.size(), 4u);
  EXPECT_EQ(v.object[0].second.type, json::Value::Type::Unsigned);
  EXPECT_EQ(v.object[1].second.type, json::Value::Type::Signed);
  EXPECT_EQ(v.object[2].second.type, json::Value::Type::Float);
  // Lookup by name yields the first of two equal keys, 1 rather than -2, although both stay in the
  // object and are written back.
  EXPECT_EQ(v.find("a")->uint, 1u);
  json::Writer w;
  json::write(w, v);
  EXPECT_EQ(w.out, R"({"a":1,"a":-2,"b":3,"c":[true,null,"x"]})");
}

// The inputs break different rules: no value, an unclosed object, a trailing comma, a missing
// colon, a cut-off literal, a second value after the first, and an unknown escape.
TEST(JsonReader, RefusesMalformedText) {
  for (std::string_view bad : {"", "{", "[1,]", "{\"a\" 1}", "tru", "1 2", "\"\\x\""})
    EXPECT_FALSE(json::parse(bad).has_value()) << bad;
}

TEST(JsonReader, RefusesNestingPastTheFixedDepth) {
  const std::size_t limit = json::kMaxDepth;
  auto nested = [](std::size_t depth, char open, char close, std::string_view inner) {
    return std::string(depth, open) + std::string(inner) + std::string(depth, close);
  };
  // At the limit, arrays and objects mixed, a string full of brackets inside.
  std::string deepest;
  // Even levels open an array and odd ones an object; the closing loop runs backwards with the
  // same parity test so that the pairs match.
  for (std::size_t i = 0; i < limit; ++i) deepest += i % 2 ? "{\"k\":" : "[";
  // Brackets inside a string must not count as levels, or this text, already at the limit, would
  // be refused.
  deepest += "\"[[{{\\\"[\"";
  for (std::size_t i = limit; i-- > 0;) deepest += i % 2 ? "}" : "]";
  auto ok = json::parse(deepest);
  ASSERT_TRUE(ok) << ok.error().message;

  // The byte is the zero-based offset of the bracket that goes one level too deep. With a limit of
  // 512, the 513th "[" sits at 512; behind the five bytes of {"a": the object uses up one level,
  // so the 512th "[" fails at 5 + 511 = 516. The unclosed row shows that depth is reported before
  // the missing end is reached.
  struct Case {
    std::string text;
    std::size_t byte;
  } cases[] = {
      {nested(limit + 1, '[', ']', ""), limit},
      {"{\"a\":" + nested(limit, '[', ']', "1"), 4 + limit},
      // Far past the depth at which freeing the parsed value used to overflow the stack.
      {nested(1'000'000, '[', ']', ""), limit},
      {std::string(1'000'000, '['), limit},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_FALSE(r) << c.text.substr(0, 20);
    EXPECT_EQ(r.error().message, "nesting deeper than 512 levels");
    EXPECT_EQ(r.error().byte, c.byte) << c.text.substr(0, 20);
  }
}

// Whole floats keep their ".0" here, unlike in the writer, where 3.0 comes out as 3.
TEST(JsonReader, DescribesFoundValues) {
  struct Case {
    std::string json, text;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"3.0", "floating point `3.0`"},
      {"2.5", "floating point `2.5`"},
      {R"("a\"b")", R"(string "a\"b")"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::describe(parse(c.json)), c.text) << c.json;
}

// 4294967296 is one past the u32 maximum and, like -1, is an invalid value; 3.0 is an invalid type
// even though it is whole.
TEST(JsonReader, Integers) {
  struct Case {
    std::string json;
    std::string error;  // empty: accepted
  } cases[] = {
      {"0", ""},
      {"4294967295", ""},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"3.0", "invalid type: floating point `3.0`, expected u32"},
      {"\"3\"", "invalid type: string \"3\", expected u32"},
      {"null", "invalid type: null, expected u32"},
  };
  for (const auto& c : cases) {
    auto r = json::read_u32(parse(c.json));
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.json;
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The magnitude of this number does not fit in a positive int64, so parsing the digits as signed
  // and negating afterwards would overflow.
  EXPECT_EQ(*json::read_i64(parse("-9223372036854775808")), INT64_MIN);
}

TEST(JsonReader, UnknownVariantTexts) {
  std::string_view one[] = {"a"}, two[] = {"a", "b"}, three[] = {"a", "b", "c"};
  EXPECT_EQ(json::unknown_variant("x", one), "unknown variant `x`, expected `a`");
  EXPECT_EQ(json::unknown_variant("x", two), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(json::unknown_variant("x", three),
            "unknown variant `x`, expected one of `a`, `b`, `c`");
}

// The one record reader under each of the rules on which its callers differ; the readers built
// on it have their own tables (types_test, settings_test and the other stored records).
TEST(JsonRecordReader, EachRuleChangesOnlyItsOwnCase) {
  struct Pair {
    std::string a, b;
    std::optional<std::string> c;
  };
  struct F {
    std::string_view name;
    bool required;
    // Null for "c", whose optional type this pointer cannot address; the callback stores that
    // field by name instead.
    std::string Pair::*member;
  };
  // Table order is also array order, so ["x","y"] fills a and then b. Static storage lets the
  // captureless lambda below use the table.
  static const F fields[] = {{"a", true, &Pair::a}, {"b", true, &Pair::b}, {"c", false, nullptr}};
  auto read = [](std::string_view text, json::RecordRules rules) {
    // Kept in a named local because a fault carries a pointer to the element inside it.
    const json::Value v = parse(text);
    auto r = json::read_fields<Pair>(
        v, "struct Pair", std::span<const F>(fields), rules,
        [](const F& f, const json::Value& e, Pair& out) -> std::expected<void, json::Fault> {
          auto s = json::read_string(e);
          if (!s) return std::unexpected(json::Fault{s.error(), &e});
          if (f.member != nullptr)
            out.*f.member = *s;
          else
            out.c = *s;
          return {};
        });
    // Success and failure both become one string, with "-" for an absent c, so a single column can
    // hold either outcome.
    return r ? r->a + "|" + r->b + "|" + r->c.value_or("-") : r.error().message;
  };
  // Each set flips one flag against the defaults. For [1], plain reads the element first and
  // reports its type, while length_first reports the short array; ["x","y"] still passes there, as
  // c is not required.
  const json::RecordRules plain{}, keep_last{.refuse_duplicate_keys = false},
      length_first{.length_first = true}, trail{.extra_values_trail = true};
  struct Case {
    std::string_view text;
    json::RecordRules rules;
    std::string_view result;
  } cases[] = {
      {R"({"a":"x","a":"y","b":"z"})", plain, "duplicate field `a`"},
      {R"({"a":"x","a":"y","b":"z"})", keep_last, "y|z|-"},
      {R"([1])", plain, "invalid type: integer `1`, expected a string"},
      {R"([1])", length_first, "invalid length 1, expected struct Pair with 3 elements"},
      {R"(["x"])", plain, "invalid length 1, expected struct Pair with 3 elements"},
      {R"(["x","y"])", length_first, "x|y|-"},
      {R"(["x","y","z","w"])", plain, "invalid length 4, expected fewer elements in array"},
      {R"(["x","y","z","w"])", trail, "trailing characters"},
      {R"({"b":"y"})", plain, "missing field `a`"},
      {R"("x")", plain, "invalid type: string \"x\", expected struct Pair"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text, c.rules), c.result) << c.text;
}

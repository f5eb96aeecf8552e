#include "host/json_lines.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace tarnova {
namespace {

using namespace std::string_literals;

TEST(JsonLinesTest, JsonStringKeepsUtf8AndEscapesEverythingElse) {
  struct Case {
    std::string text;
    std::string json;
  };
  // Bad sequences are escaped byte by byte: ED A0 80 gives three escapes, not one for the
  // surrogate it would encode.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"q\"b\\s", R"("q\"b\\s")"},
      {"\r\n\t\x01\x7F\0"s, R"("\r\n\t\u0001\u007f\u0000")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x9A",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x9A\""},
      {"caf\xE9", R"("caf\u00e9")"},                          // a code-page byte
      {"\xC3", R"("\u00c3")"},                                // a sequence cut short
      {"\xC0\xAF", R"("\u00c0\u00af")"},                      // an overlong form
      {"\xED\xA0\x80", R"("\u00ed\u00a0\u0080")"},            // a surrogate
      {"\xF4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.json;
}

TEST(JsonLinesTest, WellFormedUtf8IsWhatJsonStringStandsFor) {
  for (const std::string& text :
       {"plain"s, ""s, "\r\n\0"s, "caf\xC3\xA9 \xF0\x9F\x93\x9A"s, "caf\xE9"s, "\xC3"s, "\xC0\xAF"s,
        "\xED\xA0\x80"s, "\xF4\x90\x80\x80"s, "\xFF\x80"s}) {
    SCOPED_TRACE(JsonString(text));
    const std::string utf8 = WellFormedUtf8(text);
    EXPECT_EQ(nlohmann::json::parse(JsonString(text)).get<std::string>(), utf8);
    // dump() throws on invalid UTF-8, so this also proves that the text is well formed.
    EXPECT_EQ(nlohmann::json::parse(nlohmann::json(utf8).dump()).get<std::string>(), utf8);
  }
  EXPECT_EQ(WellFormedUtf8("caf\xE9"), "caf\xC3\xA9");
}

TEST(JsonLinesTest, HexStringIsLowerCase) {
  // The s suffix keeps the leading zero byte; a plain literal would convert to an empty string.
  EXPECT_EQ(HexString("\x00\xAB\x7f"s), "00ab7f");
  EXPECT_EQ(HexString(""), "");
}

TEST(JsonLinesTest, TraceWritesNumbersTextsAndBytes) {
  const std::string path = ::testing::TempDir() + "/json_lines_test.jsonl";
  // A file left by an earlier run must not add to the content compared below.
  std::remove(path.c_str());
  {
    JsonLinesFile file(path);
    CallTrace trace;
    trace.Call("Dropped");  // before a file is attached
    trace.Attach(&file);
    trace.Call("SetProgress",
               {TraceArg::Number(102), TraceArg::Number(-5), TraceArg::Number(2147483647)});
    trace.Call("SetProgressText", {TraceArg::Number(201), TraceArg::Text("a \"b\"")});
    // Two bytes, 41 and 00, hence "4100" in the file.
    trace.Call("SetData", {TraceArg::Bytes("A\0"s)});
    EXPECT_TRUE(file.Close());
  }
  std::FILE* in = std::fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  std::string content(4096, '\0');
  content.resize(std::fread(content.data(), 1, content.size(), in));
  std::fclose(in);
  EXPECT_EQ(content,
            "{\"call\": \"SetProgress\", \"args\": [102, -5, 2147483647]}\n"
            "{\"call\": \"SetProgressText\", \"args\": [201, \"a \\\"b\\\"\"]}\n"
            "{\"call\": \"SetData\", \"args\": [\"4100\"]}\n");
  EXPECT_THROW(JsonLinesFile("/nonexistent/folder/x.jsonl"), std::runtime_error);
}

}  // namespace
}  // namespace tarnova

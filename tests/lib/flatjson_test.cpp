// Quillmark tests — one JSON object of plain values read by hand: what the JSON Lines writer
// makes reads back (escapes, surrogate pairs, white space), and each kind of fault is found at
// its byte.
#include "formats/FlatJson.h"
#include "formats/JsonText.h"

#include <gtest/gtest.h>

namespace {

using qm::platform::FlatJsonObject;
using qm::platform::FlatJsonValue;
using qm::platform::parseFlatJsonObject;

TEST(FlatJson, ReadsWhatTheWriterMakes)
{
    for (const std::string &text : {std::string("plain"), std::string("quote \" and backslash \\"),
                                   std::string("tab\tcr\rlf\n\x01"), std::string("日本語 😀"), std::string()}) {
        std::string line = "{\"path\":";
        qm::platform::appendJsonString(line, text);
        line += ",\"depth\":12,\"ok\":true,\"no\":false,\"link\":null}";
        FlatJsonObject o;
        ASSERT_EQ(parseFlatJsonObject(line, o), std::nullopt) << line;
        ASSERT_EQ(o.size(), 5u);
        EXPECT_EQ(o[0].first, "path");
        EXPECT_EQ(o[0].second.text, text);
        EXPECT_EQ(o[1].second.type, FlatJsonValue::Type::Number);
        EXPECT_EQ(o[1].second.text, "12");
        EXPECT_EQ(o[2].second.type, FlatJsonValue::Type::True);
        EXPECT_EQ(o[3].second.type, FlatJsonValue::Type::False);
        EXPECT_EQ(o[4].second.type, FlatJsonValue::Type::Null);
    }
    FlatJsonObject o;
    ASSERT_EQ(parseFlatJsonObject(" { \"a\" : \"\\u00e9\\ud83d\\ude00\\/\" , \"n\" : -1.5e+3 } ", o), std::nullopt);
    EXPECT_EQ(o[0].second.text, "é😀/");
    EXPECT_EQ(o[1].second.text, "-1.5e+3");
    ASSERT_EQ(parseFlatJsonObject("{}", o), std::nullopt);
    EXPECT_TRUE(o.empty());
}

// Each fault at its byte (from 0); nested values are JSON, only not ours.
TEST(FlatJson, FindsEachFaultAtItsByte)
{
    struct Case {
        const char *text;
        std::size_t at;
    };
    const Case cases[] = {
        {"", 0},
        {"[1]", 0},
        {"{\"a\":1,}", 7},
        {"{\"a\" 1}", 5},
        {"{\"a\":[1]}", 5},
        {"{\"a\":{\"b\":1}}", 5},
        {"{\"a\":\"x\ty\"}", 7},
        {"{\"a\":\"\\ud800\"}", 12},
        {"{\"a\":\"\\udc00\"}", 12},
        {"{\"a\":\"\\x\"}", 7},
        {"{\"a\":01}", 6},
        {"{\"a\":1.}", 7},
        {"{\"a\":tru}", 5},
        {"{\"a\":\"open}", 11},
        {"{\"a\":1} x", 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        FlatJsonObject o;
        EXPECT_EQ(parseFlatJsonObject(c.text, o), std::optional<std::size_t>(c.at));
    }
}

}  // namespace

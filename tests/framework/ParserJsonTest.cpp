#include "framework/ParserJSON.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <iterator>
#include <string>
#include <string_view>

namespace {

TEST(ParserJSON, EmptyTextGivesANullRoot)
{
    CParserJSON parser;
    JsonHandle root = nullptr;
    ASSERT_EQ(parser.Parse("", &root), 1);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(CParserJSON::IsObject(root), 0);
    EXPECT_EQ(CParserJSON::IsArray(root), 0);
    EXPECT_EQ(CParserJSON::GetSubObject(root, "a"), nullptr);
    EXPECT_EQ(CParserJSON::GetArraySize(root), 0u);
    EXPECT_EQ(parser.GetParseError(), nullptr);
}

TEST(ParserJSON, RefusedTextsAndRecovery)
{
    const char* refused[] = {"42", "{}x", "   ", "\"text\"", "{\"a\":}", "[1,2", "{\"a\":1,}"};
    CParserJSON parser;
    for (const char* text : refused) {
        JsonHandle root = reinterpret_cast<JsonHandle>(1);
        EXPECT_EQ(parser.Parse(text, &root), 0) << text;
        EXPECT_EQ(root, nullptr) << text;
        EXPECT_NE(parser.GetParseError(), nullptr) << text;
    }
    ASSERT_EQ(parser.Parse("{\"a\" : ]", nullptr), 0);
    EXPECT_EQ(parser.GetErrorOffset(), 7);

    JsonHandle root = nullptr;
    ASSERT_EQ(parser.Parse("{}", &root), 1);
    EXPECT_EQ(parser.GetParseError(), nullptr);
    EXPECT_EQ(CParserJSON::IsObject(root), 1);
}

TEST(ParserJSON, DepthLimit)
{
    auto nested = [](unsigned depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    CParserJSON parser;
    JsonHandle root = nullptr;
    EXPECT_EQ(parser.Parse(nested(CParserJSON::kMaxDepth).c_str(), &root), 1);
    EXPECT_EQ(parser.Parse(nested(CParserJSON::kMaxDepth + 1).c_str(), &root), 0);
    EXPECT_EQ(root, nullptr);
    // far beyond any stack: refused, not a crash
    EXPECT_EQ(parser.Parse(std::string(1000000, '[').c_str(), &root), 0);
    EXPECT_NE(parser.GetParseError(), nullptr);
}

TEST(ParserJSON, NamedNumbersTakeOnlyTheirKind)
{
    struct Case {
        const char* text;
        int32_t asInt;      // GetInt default -1
        uint32_t asUint;    // GetUint default 7
        double asDouble;    // GetDouble default 1.5
        int64_t asInt64;    // GetInt64 default -2
        uint64_t asUint64;  // GetUint64 default 3
    };
    const Case cases[] = {
        {"{\"n\":5}", 5, 5, 1.5, 5, 5},
        {"{\"n\":5.0}", -1, 7, 5.0, -2, 3},
        {"{\"n\":\"5\"}", -1, 7, 1.5, -2, 3},
        {"{\"n\":4294967295}", -1, 4294967295u, 1.5, 4294967295LL, 4294967295ULL},
        {"{\"n\":-3}", -3, 7, 1.5, -3, 3},
        {"{\"n\":2e0}", -1, 7, 2.0, -2, 3},
        {"{\"n\":18446744073709551616}", -1, 7, 18446744073709551616.0, -2, 3},
        {"{\"m\":5}", -1, 7, 1.5, -2, 3},
    };
    for (const auto& c : cases) {
        CParserJSON parser;
        JsonHandle root = nullptr;
        ASSERT_EQ(parser.Parse(c.text, &root), 1) << c.text;
        EXPECT_EQ(CParserJSON::GetInt(root, "n", -1), c.asInt) << c.text;
        EXPECT_EQ(CParserJSON::GetUint(root, "n", 7u), c.asUint) << c.text;
        EXPECT_EQ(CParserJSON::GetDouble(root, "n", 1.5), c.asDouble) << c.text;
        EXPECT_EQ(CParserJSON::GetInt64(root, "n", -2), c.asInt64) << c.text;
        EXPECT_EQ(CParserJSON::GetUint64(root, "n", 3u), c.asUint64) << c.text;
    }
}

TEST(ParserJSON, TruthAndTexts)
{
    CParserJSON parser;
    JsonHandle root = nullptr;
    ASSERT_EQ(parser.Parse(R"({"f":false,"t":true,"z":null,"n":12,"s":"caf\u00e9","e":"","N":"x"})", &root), 1);
    EXPECT_EQ(CParserJSON::GetBool(root, "f", 1), 0);
    EXPECT_EQ(CParserJSON::GetBool(root, "t", 0), 1);
    EXPECT_EQ(CParserJSON::GetBool(root, "z", 1), 1);
    EXPECT_EQ(CParserJSON::GetBool(CParserJSON::GetSubObject(root, "n")), 0);
    EXPECT_EQ(CParserJSON::GetBool(CParserJSON::GetSubObject(root, "t")), 1);

    EXPECT_EQ(CParserJSON::GetStringA(root, "n"), nullptr);
    EXPECT_STREQ(CParserJSON::GetStringA(root, "s"), "caf\xC3\xA9");
    EXPECT_EQ(CParserJSON::GetStringLength(CParserJSON::GetSubObject(root, "s")), 5u);
    EXPECT_EQ(CParserJSON::GetStringW(root, "s"), u"caf\u00e9");
    EXPECT_EQ(CParserJSON::GetStringW(root, "n"), u"");
    EXPECT_EQ(CParserJSON::GetStringW(root, "missing"), u"");
    // names are exact and case-sensitive
    EXPECT_STREQ(CParserJSON::GetStringA(root, "N"), "x");
    EXPECT_EQ(CParserJSON::HasMember(root, "S"), 0);
    EXPECT_EQ(CParserJSON::HasMember(root, "e"), 1);
}

TEST(ParserJSON, NullHandlesAndWrongKinds)
{
    EXPECT_EQ(CParserJSON::IsObject(nullptr), 0);
    EXPECT_EQ(CParserJSON::HasMember(nullptr, "a"), 0);
    EXPECT_EQ(CParserJSON::GetSubObject(nullptr, "a"), nullptr);
    EXPECT_EQ(CParserJSON::GetArrayObject(nullptr, 0), nullptr);
    EXPECT_EQ(CParserJSON::GetInt(nullptr), 0);
    EXPECT_EQ(CParserJSON::GetUint64(nullptr), 0u);
    EXPECT_EQ(CParserJSON::GetDouble(nullptr), 0.0);
    EXPECT_EQ(CParserJSON::GetStringA(nullptr), nullptr);
    EXPECT_EQ(CParserJSON::GetStringLength(nullptr), 0u);
    EXPECT_EQ(CParserJSON::GetStringW(nullptr), u"");
    EXPECT_EQ(CParserJSON::GetInt(nullptr, "a", 9), 9);
    EXPECT_EQ(CParserJSON::WriteDocument(nullptr), u"");

    CParserJSON parser;
    JsonHandle root = nullptr;
    ASSERT_EQ(parser.Parse(R"({"a":[10,"x",2.5,-1],"o":{}})", &root), 1);
    JsonHandle a = CParserJSON::GetSubObject(root, "a");
    ASSERT_EQ(CParserJSON::GetArraySize(a), 4u);
    EXPECT_EQ(CParserJSON::GetArrayObject(a, 4), nullptr);
    EXPECT_EQ(CParserJSON::GetInt(CParserJSON::GetArrayObject(a, 0)), 10);
    EXPECT_EQ(CParserJSON::GetDouble(CParserJSON::GetArrayObject(a, 0)), 10.0);
    EXPECT_EQ(CParserJSON::GetInt(CParserJSON::GetArrayObject(a, 1)), 0);  // a text is no number
    EXPECT_EQ(CParserJSON::GetInt(CParserJSON::GetArrayObject(a, 2)), 0);  // nor is a fraction read as one
    EXPECT_EQ(CParserJSON::GetDouble(CParserJSON::GetArrayObject(a, 2)), 2.5);
    EXPECT_EQ(CParserJSON::GetUint(CParserJSON::GetArrayObject(a, 3)), 0xFFFFFFFFu);
    EXPECT_EQ(CParserJSON::GetStringA(CParserJSON::GetArrayObject(a, 0)), nullptr);
    EXPECT_EQ(CParserJSON::GetArraySize(root), 0u);
    EXPECT_EQ(CParserJSON::GetArrayObject(CParserJSON::GetSubObject(root, "o"), 0), nullptr);
    EXPECT_EQ(CParserJSON::GetSubObject(a, "x"), nullptr);
}

// The one-pass look-up finds what the look-up by name finds, member for
// member, and the forms on a found member read it as the named forms do.
TEST(ParserJSON, MembersFoundInOnePassAreTheNamedOnes)
{
    const std::string_view names[] = {"id", "status", "start", "", "\xc3\xa9t\xc3\xa9", "i", "idx"};
    constexpr uint32_t kCount = std::size(names);
    const char* const texts[] = {
        R"({"status":"confirmed","id":"a","start":{"date":"2024-02-29"}})",
        R"({"id":"first","id":"second","status":1,"status":true})",  // duplicates: the first
        R"({"id\u0000x":"nul","idx":"longer","i":"shorter","id":"plain"})",
        R"({"":"empty","\u00e9t\u00e9":"summer","START":"case"})",
        R"({"idx":1,"start":2,"i":3,"status":4,"id":5,"status":6,"start":7})",  // another order
        R"({"nothing":"asked"})",
        R"({})",
        R"(["id","status"])",
        "",  // the null root
    };
    for (const char* text : texts) {
        CParserJSON parser;
        JsonHandle root = nullptr;
        ASSERT_EQ(parser.Parse(text, &root), 1) << text;
        JsonHandle found[kCount];
        CParserJSON::FindMembers(root, names, kCount, found);
        for (uint32_t i = 0; i < kCount; ++i)
            EXPECT_EQ(found[i], CParserJSON::GetSubObject(root, std::string(names[i]).c_str())) << text << " " << i;
    }
    JsonHandle none[1] = {reinterpret_cast<JsonHandle>(1)};
    CParserJSON::FindMembers(nullptr, names, 1, none);
    EXPECT_EQ(none[0], nullptr);

    CParserJSON parser;
    JsonHandle root = nullptr;
    ASSERT_EQ(parser.Parse(R"({"t":true,"f":false,"s":"false","n":0,"i":7,"d":1.5,"big":4294967296,"neg":-3})", &root),
              1);
    for (const char* name : {"t", "f", "s", "n", "i", "d", "big", "neg", "missing"}) {
        JsonHandle member = CParserJSON::GetSubObject(root, name);
        EXPECT_EQ(CParserJSON::GetBool(member, 5), CParserJSON::GetBool(root, name, 5)) << name;
        EXPECT_EQ(CParserJSON::GetInt(member, 5), CParserJSON::GetInt(root, name, 5)) << name;
    }
}

TEST(ParserJSON, SubObjectString)
{
    CParserJSON parser;
    JsonHandle root = nullptr;
    ASSERT_EQ(parser.Parse(R"({"start":{"date":"2024-01-02"},"end":{"dateTime":"T"},"x":{},"n":3})", &root), 1);
    WString out = u"keep";
    EXPECT_EQ(CParserJSON::GetSubObjectStringW(root, "start", "dateTime", out), 1);
    EXPECT_EQ(out, u"");
    EXPECT_EQ(CParserJSON::GetSubObjectStringW(root, "end", "dateTime", out), 1);
    EXPECT_EQ(out, u"T");
    out = u"keep";
    EXPECT_EQ(CParserJSON::GetSubObjectStringW(root, "absent", "dateTime", out), 0);
    EXPECT_EQ(out, u"keep");
    EXPECT_EQ(CParserJSON::GetSubObjectStringW(root, "n", "dateTime", out), 1);  // not an object: empty
    EXPECT_EQ(out, u"");
    CParserJSON empty;
    ASSERT_EQ(empty.Parse("{}", &root), 1);
    out = u"keep";
    EXPECT_EQ(CParserJSON::GetSubObjectStringW(root, "start", "dateTime", out), 0);
    EXPECT_EQ(out, u"keep");
}

TEST(ParserJSON, WriteDocumentIsCompact)
{
    CParserJSON parser;
    JsonHandle root = nullptr;
    ASSERT_EQ(parser.Parse("{ \"a\" : [ 1 , true , null ] ,\n \"b\": {\"c\": \"\\u00e9\\n\"} }", &root), 1);
    EXPECT_EQ(CParserJSON::WriteDocument(root), u"{\"a\":[1,true,null],\"b\":{\"c\":\"\u00e9\\n\"}}");
    EXPECT_EQ(CParserJSON::WriteDocument(CParserJSON::GetSubObject(root, "a")), u"[1,true,null]");
}

// The UTF-8 form is the wide one converted back, also for strings that are
// not well-formed UTF-8 (the parser lets them through) and for escaped pairs.
TEST(ParserJSON, WriteDocumentUtf8MatchesTheWideForm)
{
    const std::string bodies[] = {
        R"({"a":[1,true,null],"b":{"c":"\u00e9\n"}})",
        "{\"s\":\"caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac\"}",
        R"({"pair":"\ud83d\ude00","ctl":"\u0001\t\"\\/"})",
        "{\"bad\":\"a\xc3(b\xed\xa0\x80"
        "c\xff\"}",
        "{\"cut\":\"end\xe2\x82\"}",
        "[\"\xc0\xaf\",\"\xf4\x90\x80\x80\",{\"n\":-1.5e300}]",
        R"({"":{}})",
    };
    for (const std::string& body : bodies) {
        CParserJSON parser;
        JsonHandle root = nullptr;
        ASSERT_EQ(parser.Parse(body.c_str(), &root), 1) << body;
        EXPECT_EQ(CParserJSON::WriteDocumentUtf8(root), platform::ToUtf8Lenient(CParserJSON::WriteDocument(root)))
            << body;
    }
    EXPECT_EQ(CParserJSON::WriteDocumentUtf8(nullptr), "");
}

TEST(ParserJSON, NewParseReplacesTheTree)
{
    CParserJSON parser;
    JsonHandle first = nullptr;
    ASSERT_EQ(parser.Parse(R"({"a":"one"})", &first), 1);
    JsonHandle second = nullptr;
    ASSERT_EQ(parser.Parse(R"({"b":"two"})", &second), 1);
    EXPECT_EQ(CParserJSON::HasMember(second, "a"), 0);
    EXPECT_STREQ(CParserJSON::GetStringA(second, "b"), "two");
}

// A value's text reads back as the same value, its strings byte for byte
// (a NUL, an escaped character, an ill-formed sequence).
TEST(ParserJSON, ValueTextReadsBackTheSameValue)
{
    CParserJSON page;
    JsonHandle root = nullptr;
    ASSERT_EQ(
        page.Parse("{\"items\":[{\"id\":\"a\",\"n\":[1,-2.5,true,null,{\"s\":\"\\u00e9\\u0000\\\"x\xff\"}]}]}", &root),
        1);
    JsonHandle item = CParserJSON::GetArrayObject(CParserJSON::GetSubObject(root, "items"), 0);
    const std::string text = CParserJSON::WriteText(item);
    EXPECT_EQ(CParserJSON::WriteText(nullptr), "");

    CParserJSON again;
    JsonHandle read = nullptr;
    ASSERT_EQ(again.Parse(text.c_str(), &read), 1) << text;
    EXPECT_STREQ(CParserJSON::GetStringA(read, "id"), "a");
    JsonHandle list = CParserJSON::GetSubObject(read, "n");
    ASSERT_EQ(CParserJSON::GetArraySize(list), 5u);
    EXPECT_EQ(CParserJSON::GetDouble(CParserJSON::GetArrayObject(list, 1)), -2.5);
    JsonHandle s = CParserJSON::GetSubObject(CParserJSON::GetArrayObject(list, 4), "s");
    EXPECT_EQ(std::string(CParserJSON::GetStringA(s), CParserJSON::GetStringLength(s)),
              std::string("\xc3\xa9\0\"x\xff", 6));
    EXPECT_EQ(CParserJSON::WriteText(read), text);
}

// A text parsed where it lies reads as the same text parsed from a copy: its
// values, their compact writing, and a refusal's message and place; the
// handles stay good after the caller's string is gone, until the next parse.
TEST(ParserJSON, TextTakenReadsAsTextCopied)
{
    const std::string deep =
        std::string(CParserJSON::kMaxDepth + 1, '[') + std::string(CParserJSON::kMaxDepth + 1, ']');
    const std::string texts[] = {
        "{\"items\":[{\"id\":\"a\",\"s\":\"\\u00e9\\u0000\\\"x\xff\\ud83d\\ude00\\n\",\"n\":[1,-2.5e3,true,null]}]}",
        "[\"\",{},[],\"\\\\\\/\\b\\f\\r\\t\"]",
        std::string("{\"a\":\"b\"}\0{", 11),
        "",
        "{\"a\" : ]",
        "\"text\"",
        "{\"s\":\"\\ud800\"}",
        deep,
    };
    for (const std::string& text : texts) {
        CParserJSON copied;
        CParserJSON taken;
        JsonHandle copiedRoot = nullptr;
        JsonHandle takenRoot = nullptr;
        const int copiedResult = copied.Parse(text.c_str(), &copiedRoot);
        const int takenResult = taken.ParseTaken(std::string(text), &takenRoot);
        ASSERT_EQ(takenResult, copiedResult) << text;
        EXPECT_EQ(takenRoot == nullptr, copiedRoot == nullptr) << text;
        EXPECT_EQ(taken.GetErrorOffset(), copied.GetErrorOffset()) << text;
        EXPECT_EQ(taken.GetParseError() == nullptr, copied.GetParseError() == nullptr) << text;
        if (copied.GetParseError() && taken.GetParseError()) {
            EXPECT_STREQ(taken.GetParseError(), copied.GetParseError()) << text;
        }
        if (copiedResult) {
            EXPECT_EQ(CParserJSON::WriteText(takenRoot), CParserJSON::WriteText(copiedRoot)) << text;
        }
    }
    CParserJSON parser;
    JsonHandle root = nullptr;
    ASSERT_EQ(parser.ParseTaken(std::string("{\"id\":\"a\\u0000b\"}"), &root), 1);
    JsonHandle id = CParserJSON::GetSubObject(root, "id");
    EXPECT_EQ(std::string(CParserJSON::GetStringA(id), CParserJSON::GetStringLength(id)), std::string("a\0b", 3));
    EXPECT_EQ(CParserJSON::GetStringW(id), std::u16string(u"a\0b", 3));
    ASSERT_EQ(parser.Parse("{\"id\":\"c\"}", &root), 1);
    EXPECT_STREQ(CParserJSON::GetStringA(root, "id"), "c");
}

// The text handed back is the memory the parser was given, emptied; the
// parser then reads the next text as a new one would.
TEST(ParserJSON, ReleasedTextIsTheTakenMemory)
{
    CParserJSON parser;
    JsonHandle root = nullptr;
    std::string text = R"({"items":[{"id":"a long enough id to leave the string's own room"}]})";
    const char* memory = text.data();
    ASSERT_EQ(parser.ParseTaken(std::move(text), &root), 1);
    const std::string released = parser.ReleaseText();
    EXPECT_EQ(released.data(), memory);
    EXPECT_EQ(released.size(), 0u);

    ASSERT_EQ(parser.Parse(R"({"a" : ])", &root), 0);
    EXPECT_EQ(parser.ReleaseText().capacity(), std::string().capacity());  // nothing taken
    CParserJSON fresh;
    EXPECT_EQ(fresh.Parse(R"({"a" : ])", &root), 0);
    EXPECT_STREQ(parser.GetParseError(), fresh.GetParseError());
    EXPECT_EQ(parser.GetErrorOffset(), fresh.GetErrorOffset());
    ASSERT_EQ(parser.ParseTaken(std::string(R"({"b":"two"})"), &root), 1);
    EXPECT_STREQ(CParserJSON::GetStringA(root, "b"), "two");
}

// ---- writer

TEST(WriterJSON, PrettyLayout)
{
    CWriterJSON w;
    w.StartObject();
    w.Name("a");
    w.Int(-5);
    w.EndObject();
    EXPECT_STREQ(w.GetResultString(), "{\n    \"a\": -5\n}");

    CWriterJSON n;
    n.StartObject();
    n.Name("s");
    n.String("x\"y");
    n.Name("list");
    n.StartArray();
    n.Uint(4294967295u);
    n.Int64(-9007199254740993LL);
    n.Uint64(18446744073709551615ULL);
    n.Bool(true);
    n.Bool(false);
    n.EndArray();
    n.Name("o");
    n.StartObject();
    n.EndObject();
    n.Name("e");
    n.StartArray();
    n.EndArray();
    n.Name("z");
    n.Null();
    n.EndObject();
    EXPECT_STREQ(n.GetResultString(),
                 "{\n"
                 "    \"s\": \"x\\\"y\",\n"
                 "    \"list\": [\n"
                 "        4294967295,\n"
                 "        -9007199254740993,\n"
                 "        18446744073709551615,\n"
                 "        true,\n"
                 "        false\n"
                 "    ],\n"
                 "    \"o\": {},\n"
                 "    \"e\": [],\n"
                 "    \"z\": null\n"
                 "}");
}

TEST(WriterJSON, CompactLayout)
{
    CWriterJSON w(0, JsonLayout::Compact);
    w.StartObject();
    w.Name("a");
    w.StartArray();
    w.Int(1);
    w.Double(2.5);
    w.EndArray();
    w.Name("o");
    w.StartObject();
    w.Name("b");
    w.Bool(false);
    w.EndObject();
    w.Name("c");
    w.Null();
    w.EndObject();
    EXPECT_STREQ(w.GetResultString(), R"({"a":[1,2.5],"o":{"b":false},"c":null})");
}

TEST(WriterJSON, MembersWalkedAndCopied)
{
    CParserJSON parser;
    JsonHandle root = nullptr;
    ASSERT_EQ(parser.Parse(R"({"a":{"b":[1,"two",null,true]},"c":"d\u00e9"})", &root), 1);
    ASSERT_EQ(CParserJSON::GetMemberCount(root), 2u);
    EXPECT_STREQ(CParserJSON::GetMemberName(root, 1), "c");
    EXPECT_EQ(CParserJSON::GetMemberName(root, 2), nullptr);
    EXPECT_EQ(CParserJSON::GetMemberCount(CParserJSON::GetSubObject(root, "c")), 0u);

    CWriterJSON w(0, JsonLayout::Compact);
    w.StartObject();
    for (uint32_t i = 0; i < CParserJSON::GetMemberCount(root); ++i) {
        w.Name(CParserJSON::GetMemberName(root, i));
        w.Copy(CParserJSON::GetMemberObject(root, i));
    }
    w.Name("n");
    w.Copy(nullptr);
    w.EndObject();
    EXPECT_STREQ(w.GetResultString(), "{\"a\":{\"b\":[1,\"two\",null,true]},\"c\":\"d\xC3\xA9\",\"n\":null}");
}

TEST(WriterJSON, StringFormsAndNull)
{
    CWriterJSON w;
    EXPECT_EQ(w.GetResultString(), nullptr);
    w.StartArray();
    w.StringEx("");
    w.StringEx(nullptr);
    w.StringEx("v");
    w.String(nullptr);
    w.String("abcdef", 3, true);
    w.String("a\0b", 3);
    // a length that ends inside a character leaves the character out
    w.String("ab\xF0\x9F\x98\x80", 5);
    w.EndArray();
    EXPECT_STREQ(w.GetResultString(),
                 "[\n    null,\n    null,\n    \"v\",\n    \"\",\n    \"abc\",\n    \"a\\u0000b\",\n    "
                 "\"ab\"\n]");
}

TEST(WriterJSON, DoublesIgnoreTheLocaleAndRefuseNonFinite)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = previous ? previous : "C";
    // a locale with a decimal comma, when the system has one
    bool commaLocale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;

    CWriterJSON w;
    w.StartArray();
    w.Double(2.5);
    w.Double(0.1 + 0.2);
    w.Double(1e20);
    w.Double(-0.0001);
    w.Double(100.0);
    w.Double(std::nan(""));
    w.Double(INFINITY);
    w.EndArray();
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_STREQ(w.GetResultString(),
                 "[\n    2.5,\n    0.3,\n    1e+20,\n    -0.0001,\n    100,\n    null,\n    null\n]")
        << "comma locale present: " << commaLocale;
}

TEST(WriterJSON, MisuseIsRefusedNotFatal)
{
    CWriterJSON w;
    w.EndObject();  // nothing open
    w.StartObject();
    w.Int(1);      // value without a name
    w.EndArray();  // wrong container
    w.Name("a");
    w.Name("b");    // name after a name
    w.EndObject();  // name without a value
    w.Int(2);
    w.EndObject();
    w.StartObject();  // second root
    EXPECT_STREQ(w.GetResultString(), "{\n    \"a\": 2\n}");
}

TEST(SimpleByteStream, GrowsByWholeBlocks)
{
    CSimpleByteStream s;
    EXPECT_EQ(s.GetString(), nullptr);
    EXPECT_EQ(s.GetCapacity(), 0u);
    s.Put('x');
    EXPECT_EQ(s.GetCapacity(), 256u);
    for (int i = 1; i < 300; ++i)
        s.Put('x');
    EXPECT_EQ(s.GetSize(), 300u);
    EXPECT_EQ(s.GetCapacity(), 512u);
    EXPECT_EQ(std::string(s.GetString()), std::string(300, 'x'));
    EXPECT_EQ(s.GetSize(), 300u);  // the terminator is not counted

    CSimpleByteStream small(10);  // raised to the minimum block
    for (int i = 0; i < 256; ++i)
        small.Put('y');
    EXPECT_EQ(small.GetCapacity(), 256u);
    EXPECT_EQ(std::string(small.GetString()).size(), 256u);  // room made for the terminator
    EXPECT_EQ(small.GetCapacity(), 512u);
    small.Clear();
    EXPECT_STREQ(small.GetString(), "");

    CSimpleByteStream big(1000);
    big.Put('z');
    EXPECT_EQ(big.GetCapacity(), 1000u);
}

}  // namespace

#include "calendar/ByteStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

std::vector<uint8_t> Written(const CByteStream& s)
{
    return std::vector<uint8_t>(s.GetData(), s.GetData() + s.GetLength());
}

// A stream that reads the given bytes (owning a copy).
CByteStream Reader(std::vector<uint8_t> bytes)
{
    CByteStream s;
    auto* block = new uint8_t[bytes.size() + 1];
    std::memcpy(block, bytes.data(), bytes.size());
    s.Attach(block, bytes.size());
    return s;
}

template <class F>
int CauseOf(F&& f)
{
    try {
        f();
    } catch (const CArchiveException& e) {
        return e.m_cause;
    }
    return -1;
}

struct FakeDate {
    double m_dt = 0;
    int m_status = 7;
};
struct FakeSpan {
    double m_span = 0;
    int m_status = 7;
};

}  // namespace

TEST(ByteStream, WritesEveryFormLittleEndian)
{
    CByteStream s;
    FakeDate date{1.5};
    FakeSpan span{-0.25};
    s.WriteByte(0xAB)
        .WriteShort(int16_t(-2))
        .WriteInt(0x01020304)
        .WriteInt(0xF197120Eu)
        .WriteInt64(int64_t(0x1122334455667788))
        .WriteDouble(2.0)
        .WriteDate(date)
        .WriteSpan(span)
        .WriteFileTime(FILETIME{0xAABBCCDD, 0x01020304});
    s.Write("xy", 2).WriteString(u"abc").WriteString(u"").WriteStringA("hi\0dden");
    const std::vector<uint8_t> expected = {
        0xAB,                                                    // byte
        0xFE, 0xFF,                                              // int16 -2
        0x04, 0x03, 0x02, 0x01,                                  // int32
        0x0E, 0x12, 0x97, 0xF1,                                  // unsigned int32
        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,          // int64
        0,    0,    0,    0,    0,    0,    0x00, 0x40,          // double 2.0
        0,    0,    0,    0,    0,    0,    0xF8, 0x3F,          // date 1.5
        0,    0,    0,    0,    0,    0,    0xD0, 0xBF,          // span -0.25
        0xDD, 0xCC, 0xBB, 0xAA, 0x04, 0x03, 0x02, 0x01,          // FILETIME low, high
        'x',  'y',                                               // raw bytes, no count
        3,    0,    0,    0,    'a',  0,    'b',  0,    'c', 0,  // wide text
        0,    0,    0,    0,                                     // empty wide text
        2,    0,    0,    0,    'h',  'i',                       // narrow text up to the NUL
    };
    EXPECT_EQ(Written(s), expected);

    // Reading the block back gives every value again.
    CByteStream r(s);
    uint8_t b;
    int16_t sh;
    int32_t i;
    uint32_t u;
    int64_t l;
    double d;
    FakeDate rd;
    FakeSpan rs;
    FILETIME ft;
    char raw[2];
    WString w1, w2;
    std::string a;
    r.ReadByte(b).ReadShort(sh).ReadInt(i).ReadInt(u).ReadInt64(l).ReadDouble(d).ReadDate(rd).ReadSpan(rs);
    r.ReadFileTime(ft);
    r.Read(raw, 2);
    r.ReadString(w1).ReadString(w2).ReadStringA(a);
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(sh, -2);
    EXPECT_EQ(i, 0x01020304);
    EXPECT_EQ(u, 0xF197120Eu);
    EXPECT_EQ(l, 0x1122334455667788);
    EXPECT_EQ(d, 2.0);
    EXPECT_EQ(rd.m_dt, 1.5);
    EXPECT_EQ(rd.m_status, 7);  // the status is not stored, the target keeps its own
    EXPECT_EQ(rs.m_span, -0.25);
    EXPECT_EQ(ft.dwLowDateTime, 0xAABBCCDDu);
    EXPECT_EQ(ft.dwHighDateTime, 0x01020304u);
    EXPECT_EQ(std::memcmp(raw, "xy", 2), 0);
    EXPECT_EQ(w1, u"abc");
    EXPECT_EQ(w2, u"");
    EXPECT_EQ(a, "hi");
    EXPECT_EQ(r.GetPosition(), expected.size());
}

TEST(ByteStream, WideTextsInTheAnsiCodePage)
{
    CByteStream s;
    s.WriteStringA(WStringView(u"\u20ACx\u4E00"));  // euro sign, x, a character 1252 cannot hold
    EXPECT_EQ(Written(s), (std::vector<uint8_t>{3, 0, 0, 0, 0x80, 'x', '?'}));
    CByteStream r(s);
    WString back;
    r.ReadStringA(back);
    EXPECT_EQ(back, u"\u20ACx?");
}

TEST(ByteStream, SpecialDoublesKeepTheirBits)
{
    const double values[] = {-0.0, INFINITY, -INFINITY, 5e-324, 1.7976931348623157e308};
    for (double v : values) {
        CByteStream s;
        s.WriteDouble(v);
        CByteStream r(s);
        double back = 0;
        r.ReadDouble(back);
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << v;
    }
    CByteStream s;
    s.WriteDouble(std::nan(""));
    CByteStream r(s);
    double back = 0;
    r.ReadDouble(back);
    EXPECT_TRUE(std::isnan(back));
}

TEST(ByteStream, GrowthAndBlockSizes)
{
    CByteStream s;
    s.WriteInt(7);
    ASSERT_EQ(s.GetBlockSize(), 256u);
    EXPECT_EQ(s.GetPosition(), 4u);
    const uint8_t* p = s.GetData();
    EXPECT_EQ(p[0], 7);
    for (size_t i = 1; i < 256; ++i)
        ASSERT_EQ(p[i], 0) << i;

    CByteStream r;
    r.Reserve(256, true);
    EXPECT_EQ(r.GetBlockSize(), 512u);

    CByteStream e;
    e.Write("abc", 3);  // raw bytes grow exactly
    EXPECT_EQ(e.GetBlockSize(), 3u);
    e.WriteByte(1);  // a scalar rounds: 4 bytes need 256
    EXPECT_EQ(e.GetBlockSize(), 256u);
    EXPECT_EQ(Written(e), (std::vector<uint8_t>{'a', 'b', 'c', 1}));

    // Room left is used before growing.
    CByteStream f;
    f.Reserve(600, true);
    EXPECT_EQ(f.GetBlockSize(), 768u);
    const uint8_t* before = f.GetData();
    for (int i = 0; i < 150; ++i)
        f.WriteInt(i);
    EXPECT_EQ(f.GetData(), before);
}

TEST(ByteStream, ReadsPastTheEndThrowAndConsumeNothing)
{
    auto three = [] { return Reader({1, 2, 3}); };
    {
        CByteStream s = three();
        int32_t v = 99;
        EXPECT_EQ(CauseOf([&] { s.ReadInt(v); }), CArchiveException::endOfFile);
        EXPECT_EQ(v, 99);
        EXPECT_EQ(s.GetRemaining(), 3u);
    }
    struct Case {
        const char* name;
        std::function<void(CByteStream&)> read;
    };
    const Case cases[] = {
        {"short",
         [](CByteStream& s) {
             int16_t v;
             s.Skip(2);
             s.ReadShort(v);
         }},
        {"int64",
         [](CByteStream& s) {
             int64_t v;
             s.ReadInt64(v);
         }},
        {"double",
         [](CByteStream& s) {
             double v;
             s.ReadDouble(v);
         }},
        {"filetime",
         [](CByteStream& s) {
             FILETIME v;
             s.ReadFileTime(v);
         }},
        {"read",
         [](CByteStream& s) {
             char b[4];
             s.Read(b, 4);
         }},
        {"peek",
         [](CByteStream& s) {
             char b[4];
             s.Peek(b, 4);
         }},
        {"skip", [](CByteStream& s) { s.Skip(4); }},
    };
    for (const auto& c : cases) {
        CByteStream s = three();
        size_t start = c.name == std::string("short") ? 2 : 0;
        EXPECT_EQ(CauseOf([&] { c.read(s); }), CArchiveException::endOfFile) << c.name;
        EXPECT_EQ(s.GetPosition(), start) << c.name;
    }

    // A text whose body passes the end, and one with a negative count.
    CByteStream s = Reader({2, 0, 0, 0, 'a', 0});
    WString w = u"keep";
    EXPECT_EQ(CauseOf([&] { s.ReadString(w); }), CArchiveException::endOfFile);
    EXPECT_EQ(s.GetPosition(), 0u);
    CByteStream huge = Reader({0xFF, 0xFF, 0xFF, 0x7F, 'a'});
    std::string a;
    EXPECT_EQ(CauseOf([&] { huge.ReadStringA(a); }), CArchiveException::endOfFile);
    CByteStream neg = Reader({0xFF, 0xFF, 0xFF, 0xFF});
    try {
        neg.ReadString(w);
        ADD_FAILURE() << "no exception";
    } catch (const COleException& e) {
        EXPECT_EQ(e.m_sc, E_INVALIDARG);
    }
    EXPECT_EQ(neg.GetPosition(), 0u);
}

TEST(ByteStream, ReadsUpToTheEnd)
{
    CByteStream one = Reader({0x5A});
    uint8_t b = 0;
    one.ReadByte(b);
    EXPECT_EQ(b, 0x5A);
    char buf[10] = {};
    EXPECT_EQ(one.Read(buf, 0), 0u);
    EXPECT_EQ(one.Skip(0), 0u);
    EXPECT_EQ(one.Peek(buf, 0), 0u);

    CByteStream four = Reader({1, 2, 3, 4});
    EXPECT_EQ(four.Peek(buf, 2), 2u);
    EXPECT_EQ(four.GetRemaining(), 4u);
    EXPECT_EQ(four.ReadSome(buf, 10), 4u);
    EXPECT_EQ(buf[3], 4);
    EXPECT_EQ(four.GetRemaining(), 0u);
    EXPECT_EQ(four.ReadSome(buf, 10), 0u);

    CByteStream zero = Reader({0, 0, 0, 0});
    WString w = u"x";
    zero.ReadString(w);
    EXPECT_EQ(w, u"");
    EXPECT_EQ(zero.GetPosition(), 4u);
}

TEST(ByteStream, CopyAttachAndDetach)
{
    CByteStream s;
    s.WriteInt(1).WriteInt(2);
    CByteStream copy(s);
    EXPECT_EQ(copy.GetBlockSize(), 256u);
    EXPECT_EQ(copy.GetPosition(), 0u);
    EXPECT_TRUE(copy.IsEqual(s));
    EXPECT_FALSE(copy != s);
    copy = copy;  // self-assignment keeps the block
    EXPECT_EQ(copy.GetBlockSize(), 256u);

    CByteStream other;
    other.WriteInt(1).WriteInt(3);
    EXPECT_TRUE(other != s);

    uint8_t* block = s.Detach();
    EXPECT_EQ(s.GetData(), nullptr);
    EXPECT_FALSE(s.IsOwner());
    {
        CByteStream again;
        again.Attach(block, 8);  // a new stream owns what it is given
        EXPECT_TRUE(again.IsOwner());
        int32_t a = 0, b = 0;
        again.ReadInt(a).ReadInt(b);
        EXPECT_EQ(b, 2);
    }  // frees the block; the sanitizer build catches a double free or a leak

    uint8_t stack[4] = {9, 0, 0, 0};
    CByteStream borrowed;
    EXPECT_EQ(borrowed.AttachBorrowed(stack, 4), stack + 4);
    int32_t v = 0;
    borrowed.ReadInt(v);
    EXPECT_EQ(v, 9);
    borrowed.Free();
    EXPECT_TRUE(borrowed.IsOwner());
    EXPECT_EQ(stack[0], 9);
}

TEST(ByteStreamNet, CountsAndValuesInEitherByteOrder)
{
    CByteStreamNet net(CByteStreamNet::kNetworkOrder);
    CByteStreamNet host;
    for (CByteStreamNet* s : {&net, &host}) {
        s->WriteInt(0x01020304u);
        s->WriteString(u"ab");
        s->WriteStringA(u"\u00e9", true);
        s->WriteStringA(u"\u00e9", false);
    }
    const std::vector<uint8_t> expected = {
        0x01, 0x02, 0x03, 0x04,                            // the value, big-endian
        0x00, 0x00, 0x00, 0x03, 'a',  0,    'b', 0, 0, 0,  // 3 units with the terminator
        0x00, 0x00, 0x00, 0x02, 0xC3, 0xA9,                // UTF-8
        0x00, 0x00, 0x00, 0x01, 0xE9,                      // the ANSI code page
    };
    EXPECT_EQ(std::vector<uint8_t>(net.GetData(), net.GetData() + net.GetLength()), expected);
    EXPECT_EQ(host.GetData()[0], 0x04);  // the machine's order otherwise
    EXPECT_EQ(host.GetData()[4], 0x03);

    std::vector<uint8_t> bytes = expected;
    CByteStreamNet in(CByteStreamNet::kNetworkOrder);
    in.Attach(bytes.data(), bytes.size());
    uint32_t value = 0;
    WString wide, utf8, ansi;
    in.ReadInt(value).ReadString(wide).ReadStringA(utf8, true).ReadStringA(ansi, true);
    EXPECT_EQ(value, 0x01020304u);
    EXPECT_EQ(wide, u"ab");
    EXPECT_EQ(utf8, u"\u00e9");
    EXPECT_EQ(ansi, u"\u00e9");  // not UTF-8: read in the ANSI code page
    EXPECT_EQ(in.GetRemaining(), 0u);
    EXPECT_EQ(in.Detach(), bytes.data());  // the caller's block comes back unfreed
}

TEST(ByteStreamNet, ShortReadsAndCountsBeyondTheBytes)
{
    uint8_t bytes[] = {0x00, 0x00, 0x00, 0x09, 'x', 'y'};
    CByteStreamNet s(CByteStreamNet::kNetworkOrder);
    s.Attach(bytes, sizeof bytes);
    WString text;
    EXPECT_THROW(s.ReadStringA(text, true), CArchiveException);  // 9 bytes announced, 2 there
    EXPECT_EQ(s.GetRemaining(), sizeof bytes);                   // nothing consumed
    uint8_t out[8] = {};
    EXPECT_THROW(s.Peek(out, 7), CArchiveException);
    EXPECT_THROW(s.Read(out, 7, true), CArchiveException);
    EXPECT_EQ(s.GetRemaining(), sizeof bytes);
    EXPECT_EQ(s.Read(out, 7, false), sizeof bytes);  // what is left
    EXPECT_EQ(out[5], 'y');
    uint8_t negative[] = {0xFF, 0xFF, 0xFF, 0xFF};
    s.Attach(negative, sizeof negative);
    EXPECT_THROW(s.ReadString(text), COleException);
}

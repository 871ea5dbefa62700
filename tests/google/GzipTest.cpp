#include "google/SupportCurl.h"
#include "google/SupportGZip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

std::string Bytes(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Some compressible text that spans several 16 KB chunks.
std::string SampleBody(size_t size)
{
    std::string body;
    uint32_t x = 12345;
    while (body.size() < size) {
        x = x * 1103515245u + 12345u;
        body += "{\"id\":\"" + std::to_string(x % 100000) + "\",\"summary\":\"Meeting\"},";
    }
    body.resize(size);
    return body;
}

// A member written by zlib's own gzip writer, with every optional header field.
std::string ZlibGzip(const std::string& content, bool allFields)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    gz_header header{};
    static Bytef extra[] = {'A', 'B', 3, 0, 'x', 'y', 'z'};
    static Bytef name[] = "reply.json";
    static Bytef comment[] = "a comment";
    if (allFields) {
        header.extra = extra;
        header.extra_len = sizeof(extra);
        header.name = name;
        header.comment = comment;
        header.hcrc = 1;
        deflateSetHeader(&z, &header);
    }
    std::string out(deflateBound(&z, content.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// What any RFC 1952 reader makes of a member: zlib's gzip reader.
std::string ZlibGunzip(const std::string& member)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    z.avail_in = static_cast<uInt>(member.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

TEST(Gzip, KnownOutputIsByteExact)
{
    std::string body = "a";
    ASSERT_EQ(GzipRequestBody(body), 1);
    EXPECT_EQ(body, Bytes({
                        0x1F, 0x8B,              // ID1 ID2
                        0x08,                    // deflate
                        0x00,                    // no flags
                        0x00, 0x00, 0x00, 0x00,  // MTIME 0
                        0x00,                    // XFL
                        0x00,                    // OS
                        0x4B, 0x04, 0x00,        // raw deflate of "a"
                        0x43, 0xBE, 0xB7, 0xE8,  // CRC-32 of "a"
                        0x01, 0x00, 0x00, 0x00,  // ISIZE 1
                    }));

    std::string empty;
    EXPECT_EQ(GzipRequestBody(empty), 0);
    EXPECT_EQ(empty, "");
    CGzipBuffer buffer;
    EXPECT_EQ(buffer.CompressData(nullptr, 5), Z_DATA_ERROR);
    EXPECT_EQ(buffer.DecompressData("x", 0), Z_DATA_ERROR);
}

TEST(Gzip, RoundTripAndOtherReaders)
{
    for (size_t size : {size_t(1), size_t(100), size_t(16384), size_t(300000)}) {
        const std::string original = SampleBody(size);
        std::string body = original;
        ASSERT_EQ(GzipRequestBody(body), 1) << size;
        EXPECT_EQ(ZlibGunzip(body), original) << size;
        GunzipBody(body);
        EXPECT_EQ(body, original) << size;
    }
}

TEST(Gzip, MembersOfOtherWritersAreRead)
{
    // Python's gzip module, with a file name and a time stamp
    const std::string python = Bytes({
        0x1F, 0x8B, 0x08, 0x08, 0x00, 0xF1, 0x53, 0x65, 0x02, 0xFF, 0x72, 0x65, 0x70, 0x6C, 0x79, 0x2E, 0x6A, 0x73,
        0x6F, 0x6E, 0x00, 0xAB, 0x56, 0xCA, 0xCE, 0xCC, 0x4B, 0x51, 0xB2, 0x52, 0x4A, 0x4E, 0xCC, 0x49, 0xCD, 0x4B,
        0x49, 0x2C, 0x52, 0x4E, 0x2D, 0x4B, 0xCD, 0x2B, 0x29, 0x56, 0xD2, 0x51, 0xCA, 0x2C, 0x49, 0xCD, 0x2D, 0x56,
        0xB2, 0x8A, 0x8E, 0xAD, 0xE5, 0xAA, 0xA6, 0xA2, 0x2A, 0x00, 0x5A, 0xA2, 0x33, 0x1D, 0x72, 0x00, 0x00, 0x00,
    });
    std::string line = "{\"kind\":\"calendar#events\",\"items\":[]}\n";
    std::string body = python;
    GunzipBody(body);
    EXPECT_EQ(body, line + line + line);

    const std::string content = SampleBody(50000);
    for (bool allFields : {false, true}) {
        body = ZlibGzip(content, allFields);
        GunzipBody(body);
        EXPECT_EQ(body, content) << allFields;
    }
}

TEST(Gzip, DamagedMembersAreRefusedAndLeftAsReceived)
{
    const std::string content = SampleBody(40000);
    std::string good = content;
    ASSERT_EQ(GzipRequestBody(good), 1);

    std::vector<std::pair<std::string, std::string>> damaged;
    for (uint8_t reserved : {0x20, 0x40, 0x80}) {
        std::string m = good;
        m[3] = static_cast<char>(reserved);
        damaged.emplace_back("reserved flag " + std::to_string(reserved), m);
    }
    std::string m = good;
    m[0] = 0x1E;
    damaged.emplace_back("magic", m);
    m = good;
    m[2] = 7;
    damaged.emplace_back("method", m);
    m = good;
    m[good.size() - 8] ^= 1;
    damaged.emplace_back("crc", m);
    m = good;
    m[good.size() - 4] ^= 1;
    damaged.emplace_back("isize", m);
    m = good;
    m[20] ^= 0x55;
    damaged.emplace_back("deflate data", m);
    m = good;
    m[3] = 0x04;  // FEXTRA whose length runs past the end
    m[10] = static_cast<char>(0xFF);
    m[11] = static_cast<char>(0xFF);
    damaged.emplace_back("extra length", m);
    m = Bytes({0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0, 0, 'n', 'a', 'm', 'e'});  // FNAME without its zero
    damaged.emplace_back("name", m);
    // cut anywhere, the trailer included
    for (size_t cut :
         {size_t(1), size_t(9), size_t(10), size_t(11), good.size() / 2, good.size() - 8, good.size() - 1}) {
        damaged.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
    }

    for (const auto& [what, member] : damaged) {
        std::string body = member;
        GunzipBody(body);
        EXPECT_EQ(body, member) << what;
        std::string out = "kept";
        GunzipBuffer(member.data(), static_cast<int>(member.size()), out);
        EXPECT_EQ(out, "kept") << what;
    }
}

TEST(Gzip, OnlyTheFirstMemberIsRead)
{
    std::string first = "first";
    std::string second = "second";
    ASSERT_EQ(GzipRequestBody(first), 1);
    ASSERT_EQ(GzipRequestBody(second), 1);
    std::string body = first + second;
    GunzipBody(body);
    EXPECT_EQ(body, "first");
}

TEST(Gzip, SizeLimitStopsAHostileMember)
{
    std::string zeros(3 * 1024 * 1024, '\0');
    ASSERT_EQ(GzipRequestBody(zeros), 1);
    EXPECT_LT(zeros.size(), 10000u);
    CGzipBuffer limited(2 * 1024 * 1024);
    EXPECT_FALSE(limited.Decompress(zeros));
    CGzipBuffer enough(3 * 1024 * 1024);
    EXPECT_TRUE(enough.Decompress(zeros));
    EXPECT_EQ(enough.GetLength(), 3 * 1024 * 1024);
}

TEST(Gzip, CapacityGrowsInWholeSteps)
{
    const std::string block(65536, 'x');
    CGzipBuffer exact;
    EXPECT_EQ(exact.Append(block.data(), 65536), 65536);
    EXPECT_EQ(exact.GetCapacity(), 131072);
    CGzipBuffer below;
    EXPECT_EQ(below.Append(block.data(), 65535), 65535);
    EXPECT_EQ(below.GetCapacity(), 65536);
    EXPECT_EQ(below.GetData()[65535], 0);  // the spare zero byte
    EXPECT_EQ(below.Append(nullptr, 4), 0);
    below.Release();
    EXPECT_EQ(below.GetData(), nullptr);
    EXPECT_EQ(below.GetCapacity(), 0);
}

// A room large enough is decoded into, whatever it held; a smaller one is grown.
TEST(Gzip, DecodedIntoARoom)
{
    const std::string content = SampleBody(100000);
    std::string member = content;
    ASSERT_EQ(GzipRequestBody(member), 1);
    struct Case {
        size_t room;
        bool sameMemory;
    };
    const Case cases[] = {{200000, true}, {100001, true}, {100000, false}, {1000, false}};
    for (const auto& c : cases) {
        std::string room(c.room, 'r');
        const char* memory = room.data();
        CGzipBuffer buffer;
        buffer.UseRoom(std::move(room));
        ASSERT_TRUE(buffer.Decompress(member)) << c.room;
        const std::string out = buffer.TakeData();
        EXPECT_EQ(out, content) << c.room;
        EXPECT_EQ(out.data() == memory, c.sameMemory) << c.room;
    }
}

TEST(ResponseEncoding, OnlyAGzipContentEncodingIsDecoded)
{
    const std::string content = "{\"ok\":true}";
    std::string member = content;
    ASSERT_EQ(GzipRequestBody(member), 1);
    struct Case {
        const char* header;
        bool decoded;
    };
    const Case cases[] = {
        {"Content-Encoding: gzip", true},          {"content-encoding: gzip", true},  // HTTP/2 spelling
        {"Content-Encoding: GZIP", true},          {"Content-Encoding: x-gzip", false},
        {"Content-Encoding: gzip, br", false},     {"Content-Encoding:gzip", false},
        {"Content-Type: application/json", false},
    };
    for (const auto& c : cases) {
        const HttpHeaderLines headers = {"HTTP/1.1 200 OK", c.header};
        std::string body = member;
        EXPECT_TRUE(ProcessResponseEncoding(headers, body));
        EXPECT_EQ(body, c.decoded ? content : member) << c.header;
        body = member;
        std::string room(64, 'r');
        EXPECT_TRUE(ProcessResponseEncoding(headers, body, &room));
        EXPECT_EQ(body, c.decoded ? content : member) << c.header;
    }
    std::string empty;
    EXPECT_TRUE(ProcessResponseEncoding({}, empty));
    EXPECT_EQ(empty, "");
}

TEST(HeaderValue, FirstMatchingLine)
{
    const HttpHeaderLines headers = {"HTTP/2 404", "date: Tue, 15 Nov 1994 08:12:31 GMT", "Content-Type: text/html",
                                     "content-type: application/json; charset=UTF-8", "X-Empty: "};
    EXPECT_EQ(FindHeaderValue(headers, "Date: ", 1), "Tue, 15 Nov 1994 08:12:31 GMT");
    EXPECT_EQ(FindHeaderValue(headers, "Date: ", 0), "");
    EXPECT_EQ(FindHeaderValue(headers, "Content-Type: ", 1), "text/html");
    EXPECT_EQ(FindHeaderValue(headers, "content-type: ", 0), "application/json; charset=UTF-8");
    EXPECT_EQ(FindHeaderValue(headers, "X-Empty: ", 1), "");
    EXPECT_EQ(FindHeaderValue(headers, "Missing: ", 1), "");
    EXPECT_EQ(FindHeaderValue({}, "Date: ", 1), "");

    std::string status, type;
    ParseStatusAndContentType(headers, 404, status, type);
    EXPECT_EQ(status, "");
    EXPECT_EQ(type, "text/html");
}

}  // namespace

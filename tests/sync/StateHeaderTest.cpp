#include "sync/SyncManGoogle.h"
#include "sync/SyncStateStream.h"
#include "sync/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using qmtr::test::MemoryGoogleStore;
using qmtr::test::MemoryLocalStore;

namespace {

class MemoryStream : public ISyncStateStream {
public:
    HRESULT Read(void* buffer, uint32_t size, uint32_t& done) override
    {
        done = static_cast<uint32_t>(std::min<size_t>(size, bytes.size() - position));
        std::memcpy(buffer, bytes.data() + position, done);
        position += done;
        return S_OK;
    }
    HRESULT Write(const void* buffer, uint32_t size, uint32_t& done) override
    {
        const auto* p = static_cast<const uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + size);
        done = size;
        return S_OK;
    }
    uint64_t Remaining() const override { return bytes.size() - position; }
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

std::unique_ptr<CSyncManGoogle> ManagerOfList(const char16_t* listId)
{
    auto google = std::make_unique<MemoryGoogleStore>();
    google->SetList(listId, u"Name");
    return std::make_unique<CSyncManGoogle>(nullptr, 0, std::make_unique<MemoryLocalStore>(), std::move(google));
}

}  // namespace

TEST(SyncStateHeader, WrittenBytesAndReadBack)
{
    MemoryStream stream;
    ASSERT_EQ(ManagerOfList(u"cal@example.com")->WriteStateHeader(stream), S_OK);
    const std::vector<uint8_t> expected = {
        0x00, 0x00, 0x00, 0x00,  // the first text: empty
        0x0F, 0x00, 0x00, 0x00,  // the second: 15 bytes of the list id
        'c',  'a',  'l',  '@',  'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm',
    };
    EXPECT_EQ(stream.bytes, expected);

    EXPECT_EQ(ManagerOfList(u"CAL@example.com")->ReadStateHeader(stream), S_OK);  // without regard to case
    stream.position = 0;
    EXPECT_EQ(ManagerOfList(u"other@example.com")->ReadStateHeader(stream), E_UNUSABLE_DATA);
}

TEST(SyncStateHeader, DamagedHeaders)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        HRESULT expected;
    };
    const Case cases[] = {
        {"short count", {0x00, 0x00}, E_FAIL},
        {"text longer than allowed", {0x01, 0x08, 0x00, 0x00}, E_UNUSABLE_DATA},
        {"text cut short", {0x05, 0x00, 0x00, 0x00, 'a', 'b'}, E_FAIL},
        {"second count missing", {0x00, 0x00, 0x00, 0x00}, E_FAIL},
    };
    for (const auto& c : cases) {
        MemoryStream stream;
        stream.bytes = c.bytes;
        EXPECT_EQ(ManagerOfList(u"x")->ReadStateHeader(stream), c.expected) << c.name;
    }
}

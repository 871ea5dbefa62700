#include "calendar/CategoryMan.h"
#include "calendar/ItemTypeMan.h"
#include "calendar/StorageMan.h"
#include "common/TestEnv.h"
#include "framework/ResultCodes.h"

#include <gtest/gtest.h>

using qmtr::test::TempDir;

namespace {

class DataFileRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        const WString path = platform::ToUtf16((dir / "items.zq0").string());
        ASSERT_EQ(db.CreateDataFile(path, u"Items", u"", nullptr, FALSE), S_OK);
        ASSERT_EQ(db.Open(path, FALSE), S_OK);
        ASSERT_EQ(db.ValidateHeader(), S_OK);
    }

    std::vector<uint8_t> Stored(bool categories)
    {
        uint8_t* buffer = nullptr;
        uint32_t count = 0;
        EXPECT_EQ(categories ? db.ReadCategoriesRecord(buffer, count) : db.ReadItemTypesRecord(buffer, count), S_OK);
        std::unique_ptr<uint8_t[]> owned(buffer);
        return buffer ? std::vector<uint8_t>(buffer, buffer + count) : std::vector<uint8_t>();
    }

    TempDir dir;
    CDbManager db;
};

}  // namespace

TEST_F(DataFileRecords, NewFileGetsTheDefaultCategoriesSavedAtOnce)
{
    CCategoryMan man;
    ASSERT_EQ(man.Load(&db), S_OK);
    ASSERT_EQ(man.GetCount(), 8);
    EXPECT_EQ(man.GetAt(6)->GetName(), u"Phone Calls");
    std::vector<uint8_t> expected;
    ASSERT_EQ(man.BuildBlob(expected), S_OK);
    std::vector<uint8_t> stored = Stored(true);
    ASSERT_GE(stored.size(), expected.size());  // the record's block may be larger than the blob
    stored.resize(expected.size());
    EXPECT_EQ(stored, expected);

    CCategoryMan again;
    ASSERT_EQ(again.Load(&db), S_OK);
    EXPECT_EQ(again.GetCount(), 8);
    EXPECT_EQ(again.Find(u"personal"), 5);
}

TEST_F(DataFileRecords, DamagedCategoriesFailAndClosedFilesAreRefused)
{
    CCategoryMan man;
    man.SetDefaults();
    std::vector<uint8_t> blob;
    ASSERT_EQ(man.BuildBlob(blob), S_OK);
    blob[16] ^= 0x01;  // second length
    ASSERT_EQ(db.WriteCategoriesRecord(blob.data(), static_cast<uint32_t>(blob.size())), S_OK);
    EXPECT_EQ(man.Load(&db), E_ARCHIVE_ERROR);
    EXPECT_EQ(man.GetCount(), 0);

    CDbManager closed;
    EXPECT_EQ(man.Load(&closed), E_INVALID_VALUE);
    CItemTypeMan types;
    EXPECT_EQ(types.Load(&closed), E_INVALID_VALUE);
}

TEST_F(DataFileRecords, ItemTypesSaveAndLoadBack)
{
    CItemTypeMan man;
    ASSERT_EQ(man.Load(&db), S_OK);  // no record yet
    EXPECT_EQ(man.GetCount(), 0);
    EXPECT_EQ(man.GetMarkedIndexA(), -1);

    CTypeObj type;
    type.SetName(u"Google record");
    type.AssignFlags(kTypeFlagSynchronized);
    platform::IconImage small(16, 16), large(32, 32);
    small.rgba.assign(small.rgba.size(), 0x7F);
    large.rgba.assign(large.rgba.size(), 0xFF);
    ASSERT_EQ(man.AddType(type, &small, &large, true), 1);
    ASSERT_EQ(man.Save(&db), S_OK);
    const std::vector<uint8_t> stored = Stored(false);
    ASSERT_GE(stored.size(), 8u);
    EXPECT_EQ((stored[4] | stored[5] << 8) % 16, 12);

    CItemTypeMan back;
    ASSERT_EQ(back.Load(&db), S_OK);
    ASSERT_EQ(back.GetCount(), 1);
    EXPECT_NE(back.FindByName(u"Google record"), nullptr);
    EXPECT_EQ(back.GetAt(0)->GetFlags(), kTypeFlagSynchronized | kTypeFlagMarkedA | kTypeFlagMarkedB);
    EXPECT_EQ(back.SmallIcons().GetIcon(0), small);

    std::vector<uint8_t> damaged = Stored(false);
    damaged[16] ^= 0x01;
    ASSERT_EQ(db.WriteItemTypesRecord(damaged.data(), static_cast<uint32_t>(damaged.size())), S_OK);
    EXPECT_EQ(back.Load(&db), E_ARCHIVE_ERROR);
    EXPECT_EQ(back.GetCount(), 0);
}

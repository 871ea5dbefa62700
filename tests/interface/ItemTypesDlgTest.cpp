// The Item Types dialog over a real data file: the checks follow the
// synchronize bit, "Google record" stays checked, OK stores a change in the
// data file and nothing else, and a failed save leaves no changed bit behind.

#include "SettingsFixture.h"
#include "calendar/ItemTypeObj.h"
#include "calendar/ui/CheckListBoxEx.h"
#include "interface/ui/ItemTypesDlg.h"
#include "platform/ImageList.h"
#include "platform/ui/MessageBox.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using qmtr::test::SettingsFixture;

class ItemTypesDlgTest : public SettingsFixture {
protected:
    // The data file with these types (name, synchronized), and nothing else.
    void MakeTypes(std::initializer_list<std::pair<const char16_t*, bool>> types)
    {
        OpenDataFile();
        types_.ClearTypes();
        for (const auto& [name, synchronized] : types) {
            CTypeObj type;
            type.SetName(name);
            if (synchronized)
                type.SetFlags(kTypeFlagSynchronized);
            else
                type.ClearFlags(kTypeFlagSynchronized);
            const platform::IconImage small(16, 16), large(32, 32);
            ASSERT_EQ(types_.AddType(type, &small, &large, false), 1);
        }
        ASSERT_EQ(types_.Save(&db_), S_OK);
    }

    // The synchronize bits as the data file holds them, by name.
    std::map<std::u16string, bool> StoredBits()
    {
        CDbManager db;
        CItemTypeMan types;
        EXPECT_EQ(db.Open(platform::ToUtf16(dataFile_.string()), TRUE), S_OK);
        EXPECT_EQ(db.ValidateHeader(), S_OK);
        db.SetOpen(TRUE);
        EXPECT_EQ(types.Load(&db), S_OK);
        std::map<std::u16string, bool> bits;
        for (int i = 0; i < types.GetCount(); ++i)
            bits[std::u16string(types.GetAt(i)->GetName())] = (types.GetAt(i)->GetFlags() & kTypeFlagSynchronized) != 0;
        db.Close();
        return bits;
    }
};

TEST_F(ItemTypesDlgTest, ChecksFollowTheBitAndGoogleRecordStaysChecked)
{
    MakeTypes({{u"Appointment", true}, {u"Birthday", false}, {u"GOOGLE RECORD", false}});
    CItemTypesDlg dialog(&db_, &types_, nullptr);
    OnShown<CItemTypesDlg>([](CItemTypesDlg& shown) {
        CCheckListBoxEx* list = shown.GetList();
        ASSERT_EQ(list->count(), 3);
        EXPECT_EQ(list->GetCheck(0), 1);
        EXPECT_EQ(list->GetCheck(1), 0);
        EXPECT_EQ(list->GetCheck(2), 1);
        EXPECT_TRUE(list->IsEnabled(1));
        EXPECT_FALSE(list->IsEnabled(2));
        list->SetCheck(0, 0);
        list->SetCheck(1, 1);
        shown.ItemAs<QPushButton>(IDOK)->click();
    });
    ASSERT_EQ(dialog.RunModal(), IDOK);
    const auto bits = StoredBits();
    EXPECT_FALSE(bits.at(u"Appointment"));
    EXPECT_TRUE(bits.at(u"Birthday"));
    EXPECT_TRUE(bits.at(u"GOOGLE RECORD"));
    EXPECT_TRUE(script_.boxes.empty());
}

TEST_F(ItemTypesDlgTest, NothingChangedWritesNothingAndCancelKeepsTheBits)
{
    MakeTypes({{u"Appointment", true}, {u"Birthday", false}});
    db_.Flush();
    const auto before = std::filesystem::last_write_time(dataFile_);
    const auto size = std::filesystem::file_size(dataFile_);
    {
        CItemTypesDlg dialog(&db_, &types_, nullptr);
        OnShown<CItemTypesDlg>([](CItemTypesDlg& shown) { shown.ItemAs<QPushButton>(IDOK)->click(); });
        ASSERT_EQ(dialog.RunModal(), IDOK);
        EXPECT_EQ(dialog.SaveItemTypes(), 1);
    }
    {
        CItemTypesDlg dialog(&db_, &types_, nullptr);
        OnShown<CItemTypesDlg>([](CItemTypesDlg& shown) {
            shown.GetList()->SetCheck(1, 1);
            shown.ItemAs<QPushButton>(IDCANCEL)->click();
        });
        ASSERT_EQ(dialog.RunModal(), IDCANCEL);
    }
    EXPECT_EQ(std::filesystem::last_write_time(dataFile_), before);
    EXPECT_EQ(std::filesystem::file_size(dataFile_), size);
    EXPECT_EQ(types_.GetAt(1)->GetFlags() & kTypeFlagSynchronized, 0u);
}

TEST_F(ItemTypesDlgTest, AFileWithoutTypesShowsAnEmptyList)
{
    MakeTypes({});
    CItemTypesDlg dialog(&db_, &types_, nullptr);
    OnShown<CItemTypesDlg>([](CItemTypesDlg& shown) {
        EXPECT_EQ(shown.GetList()->count(), 0);
        shown.ItemAs<QPushButton>(IDOK)->click();
    });
    ASSERT_EQ(dialog.RunModal(), IDOK);
    EXPECT_EQ(dialog.SaveItemTypes(), 1);
}

TEST_F(ItemTypesDlgTest, AFailedSaveShowsItsErrorAndPutsTheBitsBack)
{
    MakeTypes({{u"Appointment", true}, {u"Birthday", false}});
    db_.Close();  // the save cannot write
    CItemTypesDlg dialog(&db_, &types_, nullptr);
    OnShown<CItemTypesDlg>([](CItemTypesDlg& shown) {
        shown.GetList()->SetCheck(1, 1);
        shown.ItemAs<QPushButton>(IDOK)->click();
    });
    ASSERT_EQ(dialog.RunModal(), IDOK);
    ASSERT_EQ(script_.boxes.size(), 1u);
    EXPECT_EQ(script_.boxes[0].style & MB_ICONMASK, MB_ICONSTOP);
    EXPECT_EQ(types_.GetAt(1)->GetFlags() & kTypeFlagSynchronized, 0u);
    EXPECT_EQ(types_.GetAt(0)->GetFlags() & kTypeFlagSynchronized, kTypeFlagSynchronized);
    EXPECT_FALSE(StoredBits().at(u"Birthday"));
}

}  // namespace

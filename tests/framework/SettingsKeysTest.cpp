#include "common/RegistryFixture.h"
#include "framework/ProductConstants.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using platform::ToUtf8;

namespace {

class SettingsKeys : public qmtr::test::ProductRegistryFixture {};

constexpr const char16_t* kAccount = u"GA-0A1B2C3D";

}  // namespace

TEST_F(SettingsKeys, FreshProfileGivesTwoWayAllItemsNewestWins)
{
    using namespace settings;
    struct Case {
        const SettingKey* key;
        int32_t interfaceValue;
        int32_t workerValue;
    };
    const Case cases[] = {
        {&SDIR, 0, 0},       // two-way
        {&Conflicts, 3, 3},  // newer wins
        {&MC, 0, 0},         // all appointments
        {&MT, 0, 0},         // all tasks
        {&BA, 1, 0},         // automatic runs on in the interface's view (stored default 2)
        {&Period, 5, 5},     // every 5 minutes
        {&Hidden, 0, 1},     // the two libraries differ
        {&SAA, 0, 0},       {&TWM, 10, 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadSetting(*c.key, SettingsReader::Interface, kAccount), c.interfaceValue) << ToUtf8(c.key->name);
        EXPECT_EQ(ReadSetting(*c.key, SettingsReader::Worker, kAccount), c.workerValue) << ToUtf8(c.key->name);
    }
}

TEST_F(SettingsKeys, StoredValuesGoThroughTheirRules)
{
    using namespace settings;
    struct Case {
        const SettingKey* key;
        int32_t stored;
        int32_t value;
    };
    const Case cases[] = {
        {&SDIR, 3, 0},        {&SDIR, 1, 1},       {&SDIR, 2, 2},         {&SDIR, -1, 0},  {&Conflicts, 0, 1},
        {&Conflicts, 9, 3},   {&Conflicts, 2, 2},  {&Conflicts, -5, 3},   {&BA, 1, 0},     {&BA, 2, 1},
        {&BA, 7, 1},          {&Period, 0, 1},     {&Period, 5000, 1440}, {&MC, 4, 3},     {&MC, -1, 0},
        {&DPrior, 1000, 999}, {&TWM, 0, 1},        {&TWM, 5, 5},          {&TWM, 60, 10},  {&GSMR, 10, 25},
        {&GSBB, 5, 10},       {&GSBB, 5000, 1000}, {&LRM, 12, 9},         {&Hidden, 5, 1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteSetting(*c.key, c.stored, kAccount));
        EXPECT_EQ(ReadSetting(*c.key, SettingsReader::Worker, kAccount), c.value)
            << ToUtf8(c.key->name) << " stored " << c.stored;
    }
}

TEST_F(SettingsKeys, SectionsAndAccountKeys)
{
    EXPECT_EQ(ToUtf8(GetSettingSection(settings::SDIR, kAccount)), "Settings\\GA-0A1B2C3D");
    EXPECT_EQ(ToUtf8(GetSettingSection(settings::SAA)), "Settings");  // the global copy of a one-shot request
    EXPECT_EQ(ToUtf8(GetSettingSection(settings::GSDM, kAccount)), "Settings");
    EXPECT_EQ(ToUtf8(GetSettingSection(settings::LRM)), "Common");

    // the per-file key is named by the lower-cased path
    EXPECT_EQ(ToUtf8(MakeAccountKey(u"c:\\users\\ann\\calendar.vdb")), "GA-F832C0D6");
    EXPECT_EQ(ToUtf8(MakeAccountKey(u"C:\\Users\\Ann\\Calendar.VDB")), "GA-F832C0D6");

    // a per-file value and the global one of the same name are different values
    WriteSetting(settings::SAA, 1, kAccount);
    EXPECT_EQ(ReadStoredSetting(settings::SAA, -1), -1);
    EXPECT_EQ(ReadStoredSetting(settings::SAA, -1, kAccount), 1);
}

TEST_F(SettingsKeys, OneShotRequestsResetExceptTheKeptValue)
{
    struct Case {
        int32_t stored;
        bool reset;
        int32_t after;
    };
    const Case cases[] = {{0, false, 0}, {1, true, 0}, {2, true, 0}, {10, false, 10}, {11, true, 0}};
    for (const auto& c : cases) {
        WriteSetting(settings::SAT, c.stored);
        EXPECT_EQ(ResetOneShotSetting(settings::SAT), c.reset) << c.stored;
        EXPECT_EQ(ReadStoredSetting(settings::SAT, -1), c.after) << c.stored;
    }
}

TEST_F(SettingsKeys, TextValuesAndTheInstallerKey)
{
    EXPECT_EQ(ToUtf8(ReadSettingText(settings::GSCS)), "RC4-MD5");
    ASSERT_TRUE(WriteSettingText(settings::Path, u"/home/ann/cal.vdb", kAccount));
    EXPECT_EQ(ToUtf8(ReadSettingText(settings::Path, kAccount)), "/home/ann/cal.vdb");
    EXPECT_FALSE(WriteSettingText(settings::InstallStamp, u"x"));  // the installer's, never ours
    EXPECT_FALSE(WriteSetting(settings::Path, 1, kAccount));       // a text is no number
}

TEST(SettingsKeysTable, NamesAgreeWithTheProductTablesAndAreUnique)
{
    // names that the product strings and the string table also hold
    EXPECT_EQ(ToUtf8(settings::GSDM.name), ToUtf8(GetProductString(61)));
    EXPECT_EQ(ToUtf8(settings::P70.name), ToUtf8(GetProductString(85)));
    EXPECT_EQ(ToUtf8(settings::GAL.name), ToUtf8(GetProductString(86)));
    EXPECT_EQ(ToUtf8(settings::IQO.name), ToUtf8(GetProductString(97)));
    EXPECT_EQ(ToUtf8(settings::TWM.name), ToUtf8(GetProductString(88)));
    EXPECT_EQ(ToUtf8(settings::LRM.name), ToUtf8(GetProductString(29)));
    EXPECT_EQ(ToUtf8(settings::MC.name), ToUtf8(LoadResourceString(15)));
    EXPECT_EQ(ToUtf8(settings::MT.name), ToUtf8(LoadResourceString(17)));
    EXPECT_EQ(ToUtf8(settings::DPriorF.name), ToUtf8(LoadResourceString(20)));
    EXPECT_EQ(ToUtf8(settings::SAA.name), ToUtf8(LoadResourceString(29)));
    EXPECT_EQ(ToUtf8(settings::SAT.name), ToUtf8(LoadResourceString(30)));
    EXPECT_EQ(ToUtf8(settings::DCT.name), ToUtf8(LoadResourceString(34)));

    std::set<std::string> seen;
    for (const SettingKey* key : GetSettingKeys()) {
        const std::string id = std::to_string(static_cast<int>(key->section)) + ToUtf8(key->name);
        EXPECT_TRUE(seen.insert(id).second) << id;
        EXPECT_EQ(FindSettingKey(key->name, key->section), key);
    }
    EXPECT_EQ(FindSettingKey(u"sdir", SettingSection::PerFile), &settings::SDIR);
    EXPECT_EQ(FindSettingKey(u"SDIR", SettingSection::Global), nullptr);
}

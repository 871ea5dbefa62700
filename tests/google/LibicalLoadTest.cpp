#include "common/TestEnv.h"
#include "framework/ResultCodes.h"
#include "framework/SupportRegistry.h"
#include "google/LibicalSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

class LibicalLoad : public ::testing::Test {
protected:
    void TearDown() override
    {
        while (IsLibicalLoaded())
            UnloadLibical();
        SetLibicalPathForTest("");
    }
};

bool TableIsEmpty()
{
    bool empty = true;
#define QMTR_CHECK_EMPTY(name) empty = empty && Libical().name == nullptr;
    QMTR_LIBICAL_ENTRY_POINTS(QMTR_CHECK_EMPTY)
#undef QMTR_CHECK_EMPTY
    return empty;
}

bool TableIsComplete()
{
    bool complete = true;
#define QMTR_CHECK_SET(name) complete = complete && Libical().name != nullptr;
    QMTR_LIBICAL_ENTRY_POINTS(QMTR_CHECK_SET)
#undef QMTR_CHECK_SET
    return complete;
}

}  // namespace

TEST_F(LibicalLoad, SystemLibraryIsAcceptedAndCountedLoads)
{
    LoadLibical();
    ASSERT_TRUE(IsLibicalLoaded());
    EXPECT_EQ(GetLibicalLoadError(), 0u);
    EXPECT_TRUE(TableIsComplete());

    // A second load only counts; the first unload keeps the library.
    LoadLibical();
    UnloadLibical();
    EXPECT_TRUE(IsLibicalLoaded());
    EXPECT_TRUE(TableIsComplete());

    UnloadLibical();
    EXPECT_FALSE(IsLibicalLoaded());
    EXPECT_TRUE(TableIsEmpty());
    UnloadLibical();  // nothing loaded: no effect
    EXPECT_FALSE(IsLibicalLoaded());
}

TEST_F(LibicalLoad, RefusedLibrariesLeaveTheBindingUnloaded)
{
    qmtr::test::TempDir dir;
    const std::string notALibrary = (dir / "libical.so.3").string();
    std::ofstream(notALibrary) << "not a shared object\n";

    struct Case {
        std::string path;
        DWORD error;
    };
    const Case cases[] = {
        {(dir / "missing" / "libical.so.3").string(), ERROR_MOD_NOT_FOUND},
        {"libical-absent.so.3", ERROR_MOD_NOT_FOUND},  // searched by name
        {notALibrary, ERROR_BAD_EXE_FORMAT},
        {FAKE_LIBICAL_OLD, static_cast<DWORD>(E_LIBICAL_VERSION_MISMATCH)},   // libical.so.2
        {FAKE_LIBICAL_PARTIAL, static_cast<DWORD>(E_LIBICAL_ENTRY_MISSING)},  // libical.so.3, two entries
    };
    for (const auto& c : cases) {
        SetLibicalPathForTest(c.path);
        LoadLibical();
        EXPECT_FALSE(IsLibicalLoaded()) << c.path;
        EXPECT_EQ(GetLibicalLoadError(), c.error) << c.path;
        EXPECT_TRUE(TableIsEmpty()) << c.path;
        UnloadLibical();
        EXPECT_FALSE(IsLibicalLoaded()) << c.path;
    }

    // The error of the last attempt is the one kept; a later good load clears it.
    SetLibicalPathForTest("");
    LoadLibical();
    EXPECT_TRUE(IsLibicalLoaded());
    EXPECT_EQ(GetLibicalLoadError(), 0u);
}

TEST(LibicalVersion, OnlyLibical3IsTheExpectedVersion)
{
    struct Case {
        const char* name;
        DWORD version;
    };
    const Case cases[] = {
        {"libical.so.3", 0x01000004}, {"libical.so.3.0.16", 0x01000004},
        {"libical.so.2", 2},          {"libical.so.4", 4},
        {"libical.so.", 0},           {"libical.so.3x", 0},
        {"libicalss.so.3", 0},        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetLibicalVersionOf(c.name), c.version) << c.name;
}

TEST(LibicalNames, CustomPropertyNames)
{
    struct Case {
        int kind;
        const char* name;
    };
    const Case cases[] = {
        {0, "X-CORVANESOFT-ITEMTYPE"},
        {1, "X-CORVANESOFT-HIDDEN"},
        {2, "X-CORVANESOFT-LOCKED"},
        {3, "X-CORVANESOFT-SHOWTIMEAS"},
        {4, "X-CORVANESOFT-IMPORTANCE"},
        {5, "X-CORVANESOFT-STATUS"},
        {6, "X-CORVANESOFT-DEL-CMPL"},
        {7, "X-CORVANESOFT-R-TOP"},
        {8, "X-CORVANESOFT-R-DSO"},
        {9, "X-CORVANESOFT-TAGS"},
        {10, "X-CORVANESOFT-CALCAGE"},
        {11, "X-MICROSOFT-CDO-BUSYSTATUS"},
        {12, "X-MICROSOFT-CDO-IMPORTANCE"},
        {13, ""},
        {-1, ""},
        {1000, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetCustomPropertyName(c.kind), c.name) << c.kind;
}

TEST(LibicalOption, ReadFromTheSettingsWithDefaultOne)
{
    const WString key = GetSettingsKeyPath(u"Settings");
    RegDeleteSettingsValue(HKEY_CURRENT_USER, key, u"P70");
    ReadLibicalOption();
    EXPECT_EQ(GetLibicalOption(), 1u);

    ASSERT_EQ(RegWriteDword(HKEY_CURRENT_USER, key, u"P70", 7), ERROR_SUCCESS);
    ReadLibicalOption();
    EXPECT_EQ(GetLibicalOption(), 7u);
    RegDeleteSettingsValue(HKEY_CURRENT_USER, key, u"P70");
}

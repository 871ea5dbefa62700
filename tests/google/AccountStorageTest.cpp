// The protected account record "Data7": layout, round trip, refusals, the key
// file, and the write-back of refreshed tokens.

#include "calendar/ByteStream.h"
#include "common/TestEnv.h"
#include "framework/SupportRegistry.h"
#include "google/GoogleAccountStorage.h"
#include "google/SupportProtect.h"
#include "platform/DataProtection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

const char16_t* const kKey = u"GA-0A1B2C3D";

CGoogleAccountInfo FullRecord()
{
    CGoogleAccountInfo record;
    record.accountKey = kKey;
    record.accessToken = u"ya29.access";
    record.refreshToken = u"1//refresh";
    record.accountText = u"someone@example.com";
    record.calendarId = u"cal#1@group.calendar.google.com";
    record.calendarName = u"Work \u00e9";
    record.taskListId = u"TL1";
    record.taskListName = u"Tasks";
    return record;
}

std::vector<uint8_t> StoredBytes(const char16_t* key = kKey)
{
    std::vector<uint8_t> bytes;
    RegReadValue(HKEY_CURRENT_USER, GetAccountKeyPath(key), u"Data7", bytes);
    return bytes;
}

void Store(const std::vector<uint8_t>& bytes, const char16_t* key = kKey)
{
    ASSERT_EQ(RegWriteBinary(HKEY_CURRENT_USER, GetAccountKeyPath(key), u"Data7", bytes.data(),
                             static_cast<DWORD>(bytes.size())),
              0u);
}

// Protects a hand-made plain record and stores it.
void StorePlain(const std::vector<uint8_t>& plain, const char16_t* key = kKey)
{
    std::vector<uint8_t> blob = plain;
    ASSERT_TRUE(ProtectBlob(blob));
    Store(blob, key);
}

void PutInt(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutString(std::vector<uint8_t>& out, const char16_t* text)
{
    const size_t n = std::char_traits<char16_t>::length(text);
    PutInt(out, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<uint8_t>(text[i] & 0xFF));
        out.push_back(static_cast<uint8_t>(text[i] >> 8));
    }
}

bool SameFields(const CGoogleAccountInfo& a, const CGoogleAccountInfo& b)
{
    return a.accountKey == b.accountKey && a.accessToken == b.accessToken && a.refreshToken == b.refreshToken &&
           a.accountText == b.accountText && a.calendarId == b.calendarId && a.calendarName == b.calendarName &&
           a.taskListId == b.taskListId && a.taskListName == b.taskListName && a.grantedScopes == b.grantedScopes;
}

TEST(AccountStorage, RoundTripIsProtectedAndKeepsTheLayout)
{
    const CGoogleAccountInfo record = FullRecord();
    ASSERT_TRUE(WriteAccountRecord(record));

    std::vector<uint8_t> stored = StoredBytes();
    ASSERT_FALSE(stored.empty());
    const std::u16string token = u"ya29.access";
    EXPECT_EQ(std::search(stored.begin(), stored.end(), reinterpret_cast<const uint8_t*>(token.data()),
                          reinterpret_cast<const uint8_t*>(token.data() + token.size())),
              stored.end())
        << "token stored in plain";

    CGoogleAccountInfo read;
    ASSERT_TRUE(ReadAccountRecord(kKey, read));
    EXPECT_TRUE(SameFields(read, record));

    // The plain form, byte for byte, and the zeros up to the block size.
    ASSERT_TRUE(UnprotectBlob(stored));
    std::vector<uint8_t> expected;
    PutInt(expected, 0x00100156);  // tag
    PutInt(expected, 0x00050000);  // version
    PutString(expected, u"");      // reserved
    PutString(expected, kKey);
    PutString(expected, u"ya29.access");
    PutString(expected, u"1//refresh");
    PutString(expected, u"cal#1@group.calendar.google.com");
    PutString(expected, u"Work \u00e9");
    PutString(expected, u"someone@example.com");  // account text after the calendar name
    PutString(expected, u"TL1");
    PutString(expected, u"Tasks");
    PutInt(expected, 0x00100156);  // closing tag
    expected.resize(256, 0);       // the block grew to 256 bytes
    EXPECT_EQ(stored, expected);
}

// The granted scopes take the reserved text, which older readers skip and
// older writers leave empty (read as not known).
TEST(AccountStorage, GrantedScopesTakeTheReservedText)
{
    CGoogleAccountInfo record = FullRecord();
    record.grantedScopes = u"https://www.googleapis.com/auth/tasks";
    ASSERT_TRUE(WriteAccountRecord(record));
    std::vector<uint8_t> stored = StoredBytes();
    ASSERT_TRUE(UnprotectBlob(stored));
    std::vector<uint8_t> head;
    PutInt(head, 0x00100156);
    PutInt(head, 0x00050000);
    PutString(head, u"https://www.googleapis.com/auth/tasks");
    PutString(head, kKey);
    ASSERT_GE(stored.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), stored.begin()));
    CGoogleAccountInfo read;
    ASSERT_TRUE(ReadAccountRecord(kKey, read));
    EXPECT_TRUE(SameFields(read, record));

    record.grantedScopes.clear();
    ASSERT_TRUE(WriteAccountRecord(record));
    ASSERT_TRUE(ReadAccountRecord(kKey, read));
    EXPECT_TRUE(read.grantedScopes.empty());
}

// A refresh token Google refused gives way to the mark, unless access was granted again meanwhile.
TEST(AccountStorage, ARefusedRefreshTokenIsMarkedAndTheChoicesStay)
{
    const CGoogleAccountInfo record = FullRecord();
    ASSERT_TRUE(WriteAccountRecord(record));
    EXPECT_FALSE(MarkRefreshTokenRefused(kKey, u"1//granted-again-meanwhile"));
    CGoogleAccountInfo read;
    ASSERT_TRUE(ReadAccountRecord(kKey, read));
    EXPECT_EQ(read.refreshToken, record.refreshToken);

    ASSERT_TRUE(MarkRefreshTokenRefused(kKey, record.refreshToken));
    ASSERT_TRUE(ReadAccountRecord(kKey, read));
    EXPECT_TRUE(read.IsRefreshTokenRefused());
    CGoogleAccountInfo expected = record;
    expected.refreshToken = CGoogleAccountInfo::kRefusedTokenMark;
    EXPECT_TRUE(SameFields(read, expected));
    EXPECT_FALSE(record.IsRefreshTokenRefused());
}

TEST(AccountStorage, ReadsRecordsOfTheOldVersion)
{
    std::vector<uint8_t> plain;
    PutInt(plain, 0x00100156);
    PutInt(plain, 0x00010001);
    PutString(plain, u"");
    PutString(plain, kKey);
    PutString(plain, u"acc");
    PutString(plain, u"ref");
    PutString(plain, u"primary");
    PutString(plain, u"Main");
    PutInt(plain, 0x00100156);
    StorePlain(plain);

    CGoogleAccountInfo read;
    read.taskListId = u"left over";
    ASSERT_TRUE(ReadAccountRecord(kKey, read));
    EXPECT_EQ(read.accessToken, u"acc");
    EXPECT_EQ(read.refreshToken, u"ref");
    EXPECT_EQ(read.calendarId, u"primary");
    EXPECT_EQ(read.calendarName, u"Main");
    EXPECT_TRUE(read.accountText.empty());
    EXPECT_TRUE(read.taskListId.empty());
    EXPECT_TRUE(read.taskListName.empty());
}

TEST(AccountStorage, MalformedRecordsFailCleanly)
{
    auto header = [](uint32_t tag, uint32_t version, const char16_t* key) {
        std::vector<uint8_t> p;
        PutInt(p, tag);
        PutInt(p, version);
        PutString(p, u"");
        PutString(p, key);
        return p;
    };
    auto complete = [&](std::vector<uint8_t> p, uint32_t closing) {
        for (const char16_t* s : {u"a", u"r", u"c", u"n", u"t", u"l", u"m"})
            PutString(p, s);
        PutInt(p, closing);
        return p;
    };
    std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
    cases.push_back({"first tag", complete(header(0x00100157, 0x00050000, kKey), 0x00100156)});
    cases.push_back({"version", complete(header(0x00100156, 0x00050001, kKey), 0x00100156)});
    cases.push_back({"key in other case", complete(header(0x00100156, 0x00050000, u"GA-0a1b2c3d"), 0x00100156)});
    cases.push_back({"closing tag", complete(header(0x00100156, 0x00050000, kKey), 0)});
    std::vector<uint8_t> cut = complete(header(0x00100156, 0x00050000, kKey), 0x00100156);
    cut.resize(cut.size() - 6);
    cases.push_back({"cut in a string", cut});
    std::vector<uint8_t> negative = header(0x00100156, 0x00050000, kKey);
    PutInt(negative, 0xFFFFFFFF);
    cases.push_back({"negative count", negative});
    std::vector<uint8_t> huge = header(0x00100156, 0x00050000, kKey);
    PutInt(huge, 0x7FFFFFFF);
    cases.push_back({"oversized count", huge});
    for (const auto& [name, plain] : cases) {
        StorePlain(plain);
        CGoogleAccountInfo read;
        EXPECT_FALSE(ReadAccountRecord(kKey, read)) << name;
    }

    // Zeros after the closing tag are ignored.
    std::vector<uint8_t> padded = complete(header(0x00100156, 0x00050000, kKey), 0x00100156);
    padded.resize(padded.size() + 100, 0);
    StorePlain(padded);
    CGoogleAccountInfo read;
    EXPECT_TRUE(ReadAccountRecord(kKey, read));
}

TEST(AccountStorage, TamperedOrForeignBytesAreRefused)
{
    ASSERT_TRUE(WriteAccountRecord(FullRecord()));
    const std::vector<uint8_t> good = StoredBytes();
    for (size_t at : {size_t{0}, size_t{8}, good.size() / 2, good.size() - 1}) {
        std::vector<uint8_t> bad = good;
        bad[at] ^= 0x01;
        Store(bad);
        CGoogleAccountInfo read;
        EXPECT_FALSE(ReadAccountRecord(kKey, read)) << at;
    }
    Store(std::vector<uint8_t>(good.begin(), good.begin() + 20));
    CGoogleAccountInfo read;
    EXPECT_FALSE(ReadAccountRecord(kKey, read));

    // Under a new key (another user, a lost key file) nothing opens.
    Store(good);
    std::filesystem::remove(platform::GetDataProtectionKeyPath());
    EXPECT_FALSE(ReadAccountRecord(kKey, read));
}

TEST(AccountStorage, MissingTokensOrFailedProtectionStoreAnEmptyValue)
{
    CGoogleAccountInfo noRefresh = FullRecord();
    noRefresh.refreshToken.clear();
    ASSERT_TRUE(WriteAccountRecord(FullRecord()));
    EXPECT_TRUE(WriteAccountRecord(noRefresh));
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, GetAccountKeyPath(kKey)));
    EXPECT_TRUE(StoredBytes().empty());
    CGoogleAccountInfo read;
    EXPECT_FALSE(ReadAccountRecord(kKey, read));

    ASSERT_TRUE(WriteAccountRecord(FullRecord()));
    platform::SetDataProtectionFailure(true);
    EXPECT_TRUE(WriteAccountRecord(FullRecord()));
    platform::SetDataProtectionFailure(false);
    EXPECT_TRUE(StoredBytes().empty());
    EXPECT_FALSE(ReadAccountRecord(kKey, read));

    CGoogleAccountInfo noKey = FullRecord();
    noKey.accountKey.clear();
    EXPECT_FALSE(WriteAccountRecord(noKey));
    EXPECT_FALSE(ReadAccountRecord(u"", read));
    EXPECT_FALSE(ReadAccountRecord(u"GA-FFFFFFFF", read));  // never written
}

TEST(AccountStorage, KeyFileIsPrivateAndMustStaySo)
{
    ASSERT_TRUE(WriteAccountRecord(FullRecord()));
    const std::string path = platform::GetDataProtectionKeyPath();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    chmod(path.c_str(), 0644);
    CGoogleAccountInfo read;
    EXPECT_FALSE(ReadAccountRecord(kKey, read));
    chmod(path.c_str(), 0600);
    EXPECT_TRUE(ReadAccountRecord(kKey, read));
}

TEST(AccountStorage, TokenWriteBackKeepsChoicesMadeMeanwhile)
{
    CGoogleAccountInfo atStart = FullRecord();
    ASSERT_TRUE(WriteAccountRecord(atStart));
    // The settings page picks another calendar while the run goes on.
    CGoogleAccountInfo changed = atStart;
    changed.calendarId = u"other@group.calendar.google.com";
    changed.taskListId = u"TL2";
    ASSERT_TRUE(WriteAccountRecord(changed));

    ASSERT_TRUE(WriteAccountTokens(kKey, u"ya29.new", u"1//refresh"));
    CGoogleAccountInfo read;
    ASSERT_TRUE(ReadAccountRecord(kKey, read));
    EXPECT_EQ(read.accessToken, u"ya29.new");
    EXPECT_EQ(read.calendarId, u"other@group.calendar.google.com");
    EXPECT_EQ(read.taskListId, u"TL2");

    // Signed out meanwhile: the run does not bring the tokens back.
    CGoogleAccountInfo signedOut = changed;
    signedOut.accessToken.clear();
    signedOut.refreshToken.clear();
    ASSERT_TRUE(WriteAccountRecord(signedOut));
    EXPECT_FALSE(WriteAccountTokens(kKey, u"ya29.newer", u"1//refresh"));
    EXPECT_TRUE(StoredBytes().empty());
}

}  // namespace

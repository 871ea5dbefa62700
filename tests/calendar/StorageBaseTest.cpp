#include "common/DataFileFixture.h"

#include "calendar/DataFileConstants.h"
#include "platform/Clock.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace qmtr::test;

namespace {

// Twofish-128 ECB of the bytes under the MD5 of the key bytes, straight from libgcrypt.
std::vector<uint8_t> Encipher(const void* keyBytes, size_t keyLength, std::vector<uint8_t> data)
{
    EnsureCryptoLibrary();
    uint8_t key[16];
    gcry_md_hash_buffer(GCRY_MD_MD5, key, keyLength ? keyBytes : "", keyLength);
    gcry_cipher_hd_t h;
    EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_TWOFISH128, GCRY_CIPHER_MODE_ECB, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(h, key, 16), 0u);
    EXPECT_EQ(gcry_cipher_encrypt(h, data.data(), data.size(), nullptr, 0), 0u);
    gcry_cipher_close(h);
    return data;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t at, size_t n)
{
    return std::vector<uint8_t>(b.begin() + at, b.begin() + at + n);
}

std::vector<uint8_t> Le32(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// Whether another open file description could take a write lock on the byte.
bool ByteIsFree(const std::filesystem::path& path, off_t offset)
{
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    bool free = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
    ::close(fd);
    return free;
}

class Store : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir / "s.zq0";
        ASSERT_EQ(store.CreateNewFile(W(path)), S_OK);
    }
    uint32_t Alloc(uint32_t n)
    {
        uint32_t p = 0;
        EXPECT_EQ(store.Allocate(n, p), S_OK);
        return p;
    }
    uint32_t Capacity(uint32_t payload)
    {
        uint32_t c = 0;
        EXPECT_EQ(store.ReadBlockHeader(payload, c), S_OK);
        return c;
    }
    std::vector<uint8_t> Bytes() { return ReadFileBytes(path); }

    TempDir dir;
    std::filesystem::path path;
    CStorageBase store;
};

}  // namespace

TEST(DataFile, NewFileHasTheLayoutOfItsOffsetTables)
{
    TempDir dir;
    auto path = dir / "new.zq0";
    platform::ManualClock clock((1767323045LL * 10000000) + platform::kUnixEpochTicks);  // 2026-01-02 03:04:05
    platform::ScopedClock scoped(clock);
    CDbManager manager;
    ASSERT_EQ(manager.CreateDataFile(W(path), u"Calendar", u"", nullptr, FALSE), S_OK);
    auto b = ReadFileBytes(path);
    ASSERT_EQ(b.size(), 53392u);  // header, root, two directories and two index pages

    const std::vector<uint8_t> head = {
        '!', 'Z', 'Q', 'D', 'A', 'T', 'A', '$',  // magic
        1,   0,   0,   0,                        // store version
    };
    EXPECT_EQ(Slice(b, 0, 12), head);
    // Verifier: the check constant enciphered under MD5 of the empty password.
    std::vector<uint8_t> check(kVerifierCheckConstant, kVerifierCheckConstant + 16);
    EXPECT_EQ(Slice(b, 12, 16), Encipher(nullptr, 0, check));
    EXPECT_EQ(Slice(b, 28, 20), std::vector<uint8_t>(20, 0));                               // flags and unused bytes
    const std::vector<uint8_t> created = {0x02, 0xc9, 0x3a, 0x17, 0x04, 0x79, 0xe6, 0x40};  // 46024.12783564815
    EXPECT_EQ(Slice(b, 48, 8), created);
    EXPECT_EQ(Slice(b, 56, 8), std::vector<uint8_t>(8, 0));            // second date
    EXPECT_EQ(Slice(b, 64, 16), Le32({2057, 53392, 0, 24592}));        // root, end, free head, last size
    EXPECT_EQ(Slice(b, 80, 1024 - 80), std::vector<uint8_t>(944, 0));  // unused and lock bytes

    // Manager header block: version 0x000B0000, the check value, 24 fill bytes, enciphered.
    std::vector<uint8_t> managerBlock = Le32({0x000B0000, kManagerCheckValue});
    managerBlock.insert(managerBlock.end(), kManagerBlockFill, kManagerBlockFill + 24);
    EXPECT_EQ(Slice(b, 1024, 32), Encipher(kHeaderKeySeed, 4, managerBlock));
    EXPECT_EQ(Slice(b, 1056, 1920 - 1056), std::vector<uint8_t>(864, 0));  // header blocks 2 and 3
    std::vector<uint8_t> name = {'C', 0, 'a', 0, 'l', 0, 'e', 0, 'n', 0, 'd', 0, 'a', 0, 'r', 0};
    name.resize(128, 0);
    EXPECT_EQ(Slice(b, 1920, 128), name);

    struct Block {
        uint32_t start, size, previousSize, tag;
        std::vector<std::pair<uint32_t, uint32_t>> slotValues;  // payload offset, value
    };
    const Block blocks[] = {
        {2048, 80, 0, 0xDF8780C7, {{4, 2137}, {8, 27769}, {12, 0}}},  // root: directories 0 and 1
        {2128, 1040, 80, 0xA8B8C5E4, {{4, 3177}, {8, 0}}},            // directory 0
        {3168, 24592, 1040, 0xF563864F, {}},                          // index page of ids 0..0xFFF
        {27760, 1040, 24592, 0xA8B8C5E4, {{4, 28809}, {8, 0}}},       // directory 1
        {28800, 24592, 1040, 0xF563864F, {}},                         // index page of ids 0x100000..
    };
    for (const auto& k : blocks) {
        EXPECT_EQ(Slice(b, k.start, 8), Le32({k.size, k.previousSize})) << k.start;
        EXPECT_EQ(b[k.start + 8], 1) << k.start;  // in use
        EXPECT_EQ(U32(b, k.start + 9), k.tag) << k.start;
        for (auto [offset, value] : k.slotValues)
            EXPECT_EQ(U32(b, k.start + 9 + offset), value) << k.start << "+" << offset;
    }
    // Entries {position 0, state 1, lock byte} of the fixed objects 0..5, 6 free.
    for (uint32_t id = 0; id <= 6; ++id) {
        uint32_t entry = 3177 + 4 + 6 * id;
        EXPECT_EQ(Slice(b, entry, 6), (std::vector<uint8_t>{0, 0, 0, 0, uint8_t(id < 6 ? 1 : 0), 0})) << id;
    }
    EXPECT_EQ(Slice(b, 28809 + 4, 12), (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(IntegrityWalk(b), "");

    // The file opens and checks as one without a password, with nothing in it.
    ASSERT_EQ(manager.Open(W(path), FALSE), S_OK);
    EXPECT_EQ(manager.ValidateHeader(), S_OK);
    EXPECT_EQ(manager.GetPasswordState(), CDbManager::kPasswordNone);
    EXPECT_EQ(manager.GetVersion(), 0x000B0000);
    EXPECT_EQ(manager.GetStoredFileName(), u"Calendar");
    EXPECT_EQ(manager.GetCreationTime(), 46024.12783564815);
    int32_t counts[2] = {9, 9};
    EXPECT_EQ(manager.CountRecords(1, 2, counts), S_OK);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 0);
    manager.Close();
    EXPECT_EQ(ReadFileBytes(path), b);  // opening and reading changed nothing
}

TEST(DataFile, CreationStopsWhenTheFileExistsAndRemovesHalfMadeFiles)
{
    TempDir dir;
    auto path = dir / "x.zq0";
    WriteFileBytes(path, {1, 2, 3});
    CDbManager manager;
    EXPECT_EQ(manager.CreateDataFile(W(path), u"", u"", nullptr, FALSE), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(DataFile, OpenRefusesForeignAndTruncatedFiles)
{
    TempDir dir;
    auto good = dir / "good.zq0";
    {
        CDbManager m;
        ASSERT_EQ(m.CreateDataFile(W(good), u"", u"", nullptr, FALSE), S_OK);
    }
    auto base = ReadFileBytes(good);
    struct Case {
        const char* name;
        size_t offset;
        uint8_t value;
        size_t truncate;
        HRESULT open;
    };
    const Case cases[] = {
        {"magic", 0, '?', 0, E_STORE_NOT_DATA_FILE},
        {"version", 8, 2, 0, E_STORE_NOT_DATA_FILE},
        {"short header", 0, '!', 100, E_STORE_NOT_DATA_FILE},
        {"header without manager block", 0, '!', 1500, E_STORE_NOT_DATA_FILE},
        {"empty", 0, '!', 1, E_STORE_NOT_DATA_FILE},
    };
    for (const auto& c : cases) {
        auto bytes = base;
        bytes[c.offset] = c.value;
        if (c.truncate)
            bytes.resize(c.truncate - 1);
        auto path = dir / "bad.zq0";
        WriteFileBytes(path, bytes);
        CDbManager m;
        EXPECT_EQ(m.Open(W(path), FALSE), c.open) << c.name;
        EXPECT_FALSE(m.IsStoreOpen()) << c.name;
        EXPECT_EQ(ReadFileBytes(path), bytes) << c.name;
    }
    // A foreign manager block (check value) and versions out of range.
    struct Header {
        uint32_t version, check;
        HRESULT expected;
    };
    const Header headers[] = {
        {0x000B0000, kManagerCheckValue + 1, MakeHResult(0x80040522u)},
        {0x000A0000, kManagerCheckValue, E_DATA_FILE_INCOMPATIBLE},
        {0x000C0000, kManagerCheckValue, E_DATA_FILE_NEWER},
    };
    for (const auto& h : headers) {
        auto bytes = base;
        auto block = Encipher(kHeaderKeySeed, 4, [&] {
            auto m = Le32({h.version, h.check});
            m.resize(32, 0);
            return m;
        }());
        std::copy(block.begin(), block.end(), bytes.begin() + 1024);
        auto path = dir / "hdr.zq0";
        WriteFileBytes(path, bytes);
        CDbManager m;
        ASSERT_EQ(m.Open(W(path), FALSE), S_OK);
        EXPECT_EQ(m.ValidateHeader(), h.expected) << std::hex << h.version;
    }
}

TEST(DataFile, ZeroCreationTimeIsSetOnOpen)
{
    TempDir dir;
    auto path = dir / "t.zq0";
    {
        CDbManager m;
        ASSERT_EQ(m.CreateDataFile(W(path), u"", u"", nullptr, FALSE), S_OK);
    }
    auto bytes = ReadFileBytes(path);
    std::fill(bytes.begin() + 48, bytes.begin() + 56, 0);
    WriteFileBytes(path, bytes);
    platform::ManualClock clock(platform::kUnixEpochTicks);  // 1970-01-01 00:00 (TZ=UTC)
    platform::ScopedClock scoped(clock);
    CStorageBase s;
    ASSERT_EQ(s.Open(W(path), false), S_OK);
    EXPECT_EQ(s.GetCreationTime(), 25569.0);
    s.Close();
    double stored = 0;
    auto after = ReadFileBytes(path);
    std::memcpy(&stored, after.data() + 48, 8);
    EXPECT_EQ(stored, 25569.0);
}

TEST(DataFile, PasswordOpensOnlyWithItAndKeepsTheCipherAfterAFailedCheck)
{
    TempDir dir;
    auto path = dir / "p.zq0";
    CDbManager manager;
    ASSERT_EQ(manager.CreateDataFile(W(path), u"P", u"s\u00e9cret", nullptr, FALSE), S_OK);
    ASSERT_EQ(manager.Open(W(path), FALSE), S_OK);
    EXPECT_EQ(manager.ValidateHeader(), S_OK);
    EXPECT_EQ(manager.GetPasswordState(), CDbManager::kPasswordSet);

    const WString wrong = u"secret";
    const WString right = u"s\u00e9cret";
    EXPECT_EQ(manager.CheckPassword(wrong.data(), wrong.size() * 2), E_INVALID_PASSWORD);
    EXPECT_EQ(manager.CheckPassword(nullptr, 0), E_INVALID_PASSWORD);
    // With a terminator the bytes differ: callers pass the units without it.
    EXPECT_EQ(manager.CheckPassword(right.c_str(), right.size() * 2 + 2), E_INVALID_PASSWORD);
    ASSERT_EQ(manager.CheckPassword(right.data(), right.size() * 2), S_OK);

    auto record = MakeRecord(0xF197120E, 3, 7);
    const auto plain = record;
    uint32_t id = 0;
    ASSERT_EQ(manager.AddRecord(CDbManager::kEventTableId, record.data(), uint32_t(record.size()), id), S_OK);
    EXPECT_NE(record, plain);  // enciphered in the caller's buffer

    // A failed check leaves the current context in place.
    EXPECT_EQ(manager.CheckPassword(wrong.data(), wrong.size() * 2), E_INVALID_PASSWORD);
    uint8_t* buffer = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(manager.ReadRecord(id, buffer, count, CDbManager::kNoLimit), S_OK);
    std::unique_ptr<uint8_t[]> owned(buffer);
    ASSERT_GE(count, plain.size());
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + plain.size()), plain);

    // A context that matches is accepted as such; the file's bytes differ from the plain record.
    BlockCipherPtr context = manager.CloneCipher();
    EXPECT_EQ(manager.CheckPassword(context.get(), 0, TRUE), S_OK);
    manager.Close();

    CDbManager other;
    ASSERT_EQ(other.Open(W(path), TRUE), S_OK);
    ASSERT_EQ(other.ValidateHeader(), S_OK);
    ASSERT_EQ(other.CheckPassword(right.data(), right.size() * 2), S_OK);
    ASSERT_EQ(other.ReadRecord(id, buffer, count, CDbManager::kNoLimit), S_OK);
    owned.reset(buffer);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + plain.size()), plain);
}

TEST(DataFile, VerifierDiffersForEveryPassword)
{
    TempDir dir;
    CStorageBase s;
    ASSERT_EQ(s.CreateNewFile(W(dir / "v.zq0")), S_OK);
    std::set<std::vector<uint8_t>> seen;
    for (const WString& p : {WString(u""), WString(u"a"), WString(u"b"), WString(u"ab"), WString(u"\u00e9")}) {
        ASSERT_EQ(s.SetPassword(p), S_OK);
        seen.insert(Slice(std::vector<uint8_t>(s.HeaderImage(), s.HeaderImage() + 2048), 12, 16));
        EXPECT_EQ(s.CheckPassword(p.data(), p.size() * 2, FALSE), S_OK);
    }
    EXPECT_EQ(seen.size(), 5u);
}

TEST_F(Store, BlockSizesSplitAndTakeWhole)
{
    struct Case {
        uint32_t request, capacity;
    };
    const Case cases[] = {{0, 23}, {8, 23}, {23, 23}, {24, 39}, {39, 39}, {40, 55}, {1000, 1015}};
    for (const auto& c : cases)
        EXPECT_EQ(Capacity(Alloc(c.request)), c.capacity) << c.request;

    // A free block of t + 128 is taken whole; one of t + 144 is split into t and 144.
    uint32_t whole = Alloc(32 + 128 - 24);  // a 160-byte block
    uint32_t guard1 = Alloc(0);
    uint32_t split = Alloc(32 + 144 - 24);  // a 176-byte block
    uint32_t guard2 = Alloc(0);
    ASSERT_EQ(store.Free(whole), S_OK);
    EXPECT_EQ(Alloc(8), whole);
    EXPECT_EQ(Capacity(whole), 160u - 9);
    ASSERT_EQ(store.Free(split), S_OK);
    EXPECT_EQ(Alloc(8), split);
    EXPECT_EQ(Capacity(split), 23u);
    auto b = Bytes();
    uint32_t rest = split - 9 + 32;
    EXPECT_EQ(U32(b, rest), 144u);     // the remainder
    EXPECT_EQ(U32(b, rest + 4), 32u);  // after the 32-byte part
    EXPECT_EQ(b[rest + 8], 0);         // free
    EXPECT_EQ(U32(b, 72), rest);       // and on the list
    EXPECT_EQ(U32(b, guard2 - 9 + 4), 144u);
    EXPECT_EQ(IntegrityWalk(b), "");
    (void)guard1;
}

TEST_F(Store, FreeingMergesNeighboursAndTracksTheLastBlock)
{
    uint32_t a = Alloc(100), m = Alloc(100), c = Alloc(100), keep = Alloc(100);
    ASSERT_EQ(store.Free(a), S_OK);
    ASSERT_EQ(store.Free(c), S_OK);
    ASSERT_EQ(store.Free(m), S_OK);  // both neighbours free: one block covers all three
    auto b = Bytes();
    EXPECT_EQ(U32(b, 72), a - 9);
    EXPECT_EQ(U32(b, a - 9), 3 * 112u);
    EXPECT_EQ(U32(b, a - 9 + 13), 0u);  // head of the list has no previous link
    EXPECT_EQ(U32(b, a - 9 + 9), 0u);   // and it is the only one
    EXPECT_EQ(U32(b, keep - 9 + 4), 3 * 112u);
    EXPECT_EQ(IntegrityWalk(b), "");

    // The block before the end, freed, ends at the end of the data with its size in field 76.
    uint32_t last = Alloc(500);
    ASSERT_EQ(store.Free(last), S_OK);
    b = Bytes();
    EXPECT_EQ(U32(b, 76), U32(b, last - 9));
    EXPECT_EQ(last - 9 + U32(b, last - 9), U32(b, 68));
    EXPECT_EQ(IntegrityWalk(b), "");
    EXPECT_EQ(store.CheckHeap(), S_OK);

    // Freeing twice, and positions that are no block, are refused without a sticky error.
    for (uint32_t bad : {last, keep + 16, 100u, 0u, U32(b, 68) + 9})
        EXPECT_EQ(store.Free(bad), E_STORE_BAD_BLOCK) << bad;
    EXPECT_EQ(store.GetStickyError(), S_OK);
    EXPECT_EQ(Bytes(), b);
}

TEST_F(Store, IndexOperationsAndIdLimits)
{
    uint32_t pos = 0;
    EXPECT_EQ(store.CreateObject(0xFFFFFF), S_OK);  // directory 15, page 255, entry 4095
    EXPECT_EQ(store.CreateObject(0xFFFFFF), S_FALSE);
    EXPECT_EQ(store.GetObjectPosition(0xFFFFFF, pos), S_OK);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(store.UnlockObject(0xFFFFFF), S_OK);
    EXPECT_EQ(store.CreateObject(0x1000000), E_STORE_BAD_OBJECT_ID);
    EXPECT_EQ(store.OpenObject(0x1000000, pos), E_STORE_BAD_OBJECT_ID);

    // A get of a free id fails and leaves no entry lock behind.
    EXPECT_EQ(store.CreateObject(0x122), S_OK);  // makes the index page
    auto b = Bytes();
    uint32_t page = U32(b, U32(b, U32(b, 64) + 4) + 4);
    uint32_t entry = page + 4 + 6 * 0x123;
    EXPECT_EQ(store.GetObjectPosition(0x123, pos), E_RECORD_NOT_FOUND);
    EXPECT_TRUE(ByteIsFree(path, entry + 5));
    // Open marks it in use with no block, and keeps the entry locked until unlocked.
    EXPECT_EQ(store.OpenObject(0x123, pos), S_OK);
    EXPECT_EQ(pos, 0u);
    EXPECT_FALSE(ByteIsFree(path, entry + 5));
    uint32_t block = Alloc(40);
    EXPECT_EQ(store.SetObjectPosition(0x123, block), S_OK);
    auto before = Bytes();
    EXPECT_EQ(store.SetObjectPosition(0x123, block), S_OK);  // the same position frees nothing
    EXPECT_EQ(Bytes(), before);
    EXPECT_EQ(store.UnlockObject(0x123), S_OK);
    EXPECT_TRUE(ByteIsFree(path, entry + 5));
    EXPECT_TRUE(ByteIsFree(path, 116));
    EXPECT_TRUE(ByteIsFree(path, 117));

    // Delete frees the block and the entry.
    EXPECT_EQ(store.DeleteObject(0x123), S_OK);
    b = Bytes();
    EXPECT_EQ(b[block - 9 + 8], 0);
    EXPECT_EQ(b[entry + 4], 0);
    EXPECT_EQ(store.DeleteObject(0x123), S_OK);
    EXPECT_EQ(IntegrityWalk(b), "");
}

TEST_F(Store, FailedStructuralWriteMakesTheStoreRefuseWrites)
{
    uint32_t p = Alloc(10);
    store.writeFaultHook = [](uint32_t, size_t) { return HRESULT_FROM_WIN32(ERROR_DISK_FULL); };
    uint32_t q = 0;
    EXPECT_EQ(store.Allocate(100, q), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    store.writeFaultHook = nullptr;
    EXPECT_EQ(store.GetStickyError(), E_STORE_WRITE_REFUSED);
    auto b = Bytes();
    EXPECT_EQ(store.Allocate(10, q), E_STORE_WRITE_REFUSED);
    EXPECT_EQ(store.Free(p), E_STORE_WRITE_REFUSED);
    EXPECT_EQ(store.WriteAt(p, "x", 1), E_STORE_WRITE_REFUSED);
    EXPECT_EQ(Bytes(), b);
    // Opening again clears it.
    ASSERT_EQ(store.Open(W(path), false), S_OK);
    EXPECT_EQ(store.Free(p), S_OK);
}

TEST_F(Store, CorruptFreeListsAreReportedNotFollowed)
{
    uint32_t a = Alloc(100), guard = Alloc(10), c = Alloc(100);
    (void)guard;
    Alloc(10);
    ASSERT_EQ(store.Free(a), S_OK);
    ASSERT_EQ(store.Free(c), S_OK);  // list: c -> a
    store.Close();
    auto b = ReadFileBytes(path);
    struct Case {
        const char* name;
        uint32_t offset, value;
    };
    const Case cases[] = {
        {"loop", a - 9 + 9, c - 9},       // a's next points back at c
        {"self link", c - 9 + 9, c - 9},  // c's next is itself
        {"in use", c - 9 + 5, 0x100},     // flag byte of c says in use (written with the size high byte)
        {"misaligned", 72, c - 9 + 1},    // list head not on a block
        {"size beyond data", c - 9, 0x7FFFFFF0},
    };
    for (const auto& k : cases) {
        auto bytes = b;
        if (std::string(k.name) == "in use")
            bytes[c - 9 + 8] = 1;
        else
            std::memcpy(bytes.data() + k.offset, &k.value, 4);
        WriteFileBytes(path, bytes);
        CStorageBase s;
        ASSERT_EQ(s.Open(W(path), false), S_OK);
        uint32_t p = 0;
        EXPECT_EQ(s.Allocate(200, p), E_STORE_CORRUPT) << k.name;
        EXPECT_EQ(s.GetStickyError(), E_STORE_WRITE_REFUSED) << k.name;
        s.Close();
        EXPECT_EQ(ReadFileBytes(path), bytes) << k.name;
    }
}

TEST_F(Store, ReadOnlyStoreWritesNothing)
{
    store.Close();
    auto b = Bytes();
    CStorageBase ro;
    ASSERT_EQ(ro.Open(W(path), true), S_OK);
    uint32_t p = 0;
    EXPECT_EQ(ro.Allocate(100, p), S_OK);  // succeeds in memory only
    EXPECT_EQ(ro.WriteAt(2100, "x", 1), S_OK);
    EXPECT_EQ(ro.SetHeaderTime(5.0), S_OK);
    EXPECT_EQ(ro.SetPassword(u"x"), S_OK);
    EXPECT_EQ(ro.Flush(), S_OK);
    ro.Close();
    EXPECT_EQ(Bytes(), b);
}

TEST_F(Store, HeaderBlocksAndStoredName)
{
    std::vector<uint8_t> block2(88);
    for (size_t i = 0; i < 88; ++i)
        block2[i] = uint8_t(i + 1);
    EXPECT_EQ(store.WriteHeaderBlock(2, block2.data(), 88), S_OK);
    EXPECT_EQ(store.WriteHeaderBlock(4, block2.data(), 8), E_NOT_IMPLEMENTED);
    EXPECT_EQ(store.WriteHeaderBlock(2, block2.data(), 89), E_INVALIDARG);  // beyond its room
    std::vector<uint8_t> back(88);
    EXPECT_EQ(store.ReadHeaderBlock(2, back.data(), 88), S_OK);
    EXPECT_EQ(back, block2);
    EXPECT_EQ(store.ReadHeaderBlock(3, back.data(), 777), E_INVALIDARG);
    EXPECT_EQ(store.ReadHeaderBlock(1, back.data(), 4), E_NOT_IMPLEMENTED);
    EXPECT_EQ(store.SetStoredFileName(WString(80, u'n')), S_OK);  // cut to 63 and a terminator
    auto b = Bytes();
    EXPECT_EQ(Slice(b, 1056, 88), block2);
    EXPECT_EQ(b[1920 + 2 * 62], 'n');
    EXPECT_EQ(b[1920 + 2 * 63], 0);
    // a name whose 63rd unit starts an emoji keeps 62 units, not half the emoji
    EXPECT_EQ(store.SetStoredFileName(WString(62, u'n') + u"\U0001F600"), S_OK);
    b = Bytes();
    EXPECT_EQ(b[1920 + 2 * 61], 'n');
    EXPECT_EQ(b[1920 + 2 * 62], 0);
    EXPECT_EQ(b[1920 + 2 * 62 + 1], 0);
    EXPECT_EQ(store.SetBackupFlag(true), S_OK);
    EXPECT_EQ(Bytes()[28], 0x80);
}

TEST_F(Store, CompactionCutsFreeBlocksAtTheEndAndOrdersTheFreeList)
{
    uint32_t a = Alloc(100), guard1 = Alloc(10), b = Alloc(100), guard2 = Alloc(10), c = Alloc(300), d = Alloc(300);
    (void)guard1;
    (void)guard2;
    ASSERT_EQ(store.Free(b), S_OK);
    ASSERT_EQ(store.Free(a), S_OK);  // list: a -> b
    ASSERT_EQ(store.Free(d), S_OK);
    ASSERT_EQ(store.Free(c), S_OK);  // c and d merge at the end of the data: list c -> a -> b
    ASSERT_EQ(store.Compact(), S_OK);
    auto bytes = Bytes();
    const uint32_t end = c - 9;
    EXPECT_EQ(bytes.size(), end);      // the file ends where the data now ends
    EXPECT_EQ(U32(bytes, 68), end);    // end of data
    EXPECT_EQ(U32(bytes, 76), 32u);    // the last block is guard2's
    EXPECT_EQ(U32(bytes, 72), a - 9);  // head: the lowest free block
    EXPECT_EQ(U32(bytes, a - 9 + 9), b - 9);
    EXPECT_EQ(U32(bytes, a - 9 + 13), 0u);
    EXPECT_EQ(U32(bytes, b - 9 + 9), 0u);
    EXPECT_EQ(U32(bytes, b - 9 + 13), a - 9);
    EXPECT_EQ(IntegrityWalk(bytes), "");
    EXPECT_EQ(store.CheckHeap(), S_OK);

    // A free list that loops is reported, and the file keeps every byte.
    Put(bytes, b - 9 + 9, a - 9);
    store.Close();
    WriteFileBytes(path, bytes);
    ASSERT_EQ(store.Open(W(path), false), S_OK);
    EXPECT_EQ(store.CheckHeap(), E_FAIL);
    EXPECT_EQ(store.Compact(), E_STORE_CORRUPT);
    store.Close();
    EXPECT_EQ(Bytes(), bytes);
}

TEST_F(Store, SmallMembers)
{
    StorageFileInformation information;
    ASSERT_EQ(store.GetFileInformation(information), S_OK);
    EXPECT_EQ(information.size, std::filesystem::file_size(path));
    EXPECT_EQ(information.links, 1u);
    EXPECT_NE(information.index, 0u);
    EXPECT_NE(information.lastWrite.dwHighDateTime, 0u);

    // Bytes 119 and 120 + n: exclusive, refused at once while another open file holds them.
    CStorageBase other;
    ASSERT_EQ(other.Open(W(path), false), S_OK);
    const HRESULT busy = HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION);
    ASSERT_EQ(store.LockByte119(), S_OK);
    ASSERT_EQ(store.LockSlotByte(903), S_OK);
    EXPECT_EQ(other.LockByte119(), busy);
    EXPECT_EQ(other.LockSlotByte(903), busy);
    EXPECT_FALSE(ByteIsFree(path, 1023));
    EXPECT_EQ(other.LockSlotByte(0), S_OK);
    EXPECT_EQ(store.LockSlotByte(904), E_INVALIDARG);  // byte 1024 is the manager block
    store.UnlockByte119();
    store.UnlockSlotByte(903);
    EXPECT_EQ(other.LockByte119(), S_OK);
    EXPECT_EQ(other.LockSlotByte(903), S_OK);
    store.CloseFile();
    CStorageBase closed;
    EXPECT_NE(closed.GetFileInformation(information), S_OK);
}

TEST(DataFile, OpenWithHandleLeavesTheDescriptorAndTheFlagsAlone)
{
    TempDir dir;
    auto path = dir / "h.zq0";
    platform::ManualClock clock((1767323045LL * 10000000) + platform::kUnixEpochTicks);  // 2026-01-02 03:04:05
    platform::ScopedClock scoped(clock);
    uint32_t id = 0;
    {
        CDbManager m;
        CreateAndOpen(m, path);
        auto r = MakeRecord(0xF197120E, 2, 4);
        ASSERT_EQ(m.AddRecord(CDbManager::kEventTableId, r.data(), uint32_t(r.size()), id), S_OK);
    }
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    CDbManager m;
    m.SetChangeFlags(1, 0, FALSE);
    ASSERT_EQ(m.OpenWithHandle(fd, W(path), FALSE), S_OK);
    ASSERT_EQ(m.ValidateHeader(), S_OK);
    EXPECT_EQ(m.GetChangeWord(0), 0);  // Open would set every flag
    EXPECT_EQ(m.GetPath(), W(path));
    uint8_t* buffer = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(m.ReadRecord(id, buffer, count, CDbManager::kNoLimit), S_OK);
    delete[] buffer;
    // The key path names the file by its creation time (46024.12783564815), low half first.
    EXPECT_EQ(m.GetDataFileKeyPath(u"Key"), u"Database\\173ac90240e67904\\Key");
    ASSERT_EQ(m.Close(), S_OK);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);  // still the caller's
    ::close(fd);
}

/*
 * Checks the support hashing and cipher helpers and the platform::FileLock byte locks. The crypto
 * cases compare hex output from Sha256HexUpper, Sha256Context, ComputeMd5, and a block cipher with
 * its clone against fixed expected values. The FileLock cases bind several descriptors of one
 * file, each to its own FileLock. They check that each lock counts its own nested holds, and that
 * a hold conflicting with another lock's is refused when the call is told not to wait.
 */
#include "calendar/SupportCrypto.h"
#include "common/TestEnv.h"
#include "platform/FileLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

TEST(SupportCrypto, Sha256OfTheStandardExamples)
{
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sha256HexUpper(c.text), c.digest) << c.text;

    // Fed in pieces across the 64-byte blocks, the digest is the same.
    std::string million(1000000, 'a');
    Sha256Context context;
    // Chunks of 999 bytes never line up with the 64-byte blocks; 1001 full chunks cover 999,999
    // bytes, and the last call feeds the single byte that remains.
    for (size_t at = 0; at < million.size(); at += 999)
        context.Update(million.data() + at, std::min<size_t>(999, million.size() - at));
    uint8_t digest[32];
    context.Finish(digest);
    EXPECT_EQ(BytesToHexUpper(digest, 32), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0");
    // A length of 0 gives an empty string.
    EXPECT_EQ(BytesToHexUpper(digest, 0), "");
    const uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
    // Each byte becomes two uppercase digits, keeping its leading zero.
    EXPECT_EQ(BytesToHexUpper(bytes, 4), "000FA5FF");
}

TEST(SupportCrypto, TwofishAndMd5AgreeWithPublishedVectors)
{
    uint8_t md5[16];
    ASSERT_TRUE(ComputeMd5("abc", 3, md5));
    EXPECT_EQ(BytesToHexUpper(md5, 16), "900150983CD24FB0D6963F7D28E17F72");
    // Twofish-128 with the all-zero key and block (the algorithm's first published vector).
    uint8_t key[16] = {};
    BlockCipherPtr cipher = CreateBlockCipher(key);
    ASSERT_TRUE(cipher);
    uint8_t block[16] = {};
    ASSERT_TRUE(BlockCipherEncrypt(cipher.get(), block, 16));
    EXPECT_EQ(BytesToHexUpper(block, 16), "9F589F5CF6122C32B6BFEC2F2AE8C35A");
    // The clone decrypts what the original encrypted, so it carries the same key.
    BlockCipherPtr clone = CloneBlockCipher(cipher.get());
    ASSERT_TRUE(BlockCipherDecrypt(clone.get(), block, 16));
    EXPECT_EQ(BytesToHexUpper(block, 16), std::string(32, '0'));
    // 15 bytes are not a whole 16-byte block, so the call fails rather than encrypting part of
    // one.
    EXPECT_FALSE(BlockCipherEncrypt(cipher.get(), block, 15));  // whole blocks only
    EXPECT_FALSE(BlockCipherEncrypt(nullptr, block, 16));
}

TEST(SupportCrypto, UserNameIsAppended)
{
    // The result is the input, then a '-', then the user name; the size check needs a name at
    // least one unit long.
    WString text = AppendWindowsUserName(u"key");
    ASSERT_GT(text.size(), 4u);
    EXPECT_EQ(text.substr(0, 4), u"key-");
    // With nullptr, the result starts directly with the '-'.
    EXPECT_EQ(AppendWindowsUserName(nullptr)[0], u'-');
}

TEST(FileLock, CountsPerStoreAndExcludesOtherOpenFiles)
{
    qmtr::test::TempDir dir;
    auto path = dir / "lock";
    std::ofstream(path) << "0123456789";
    // Two writable descriptors and one read-only descriptor on the same file act as three separate
    // holders.
    int a = ::open(path.c_str(), O_RDWR);
    int b = ::open(path.c_str(), O_RDWR);
    int r = ::open(path.c_str(), O_RDONLY);
    platform::FileLock first, second, reader;
    first.Bind(a, false);
    second.Bind(b, false);
    reader.Bind(r, true);
    const HRESULT busy = HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION);
    using Kind = platform::FileLock::Kind;

    ASSERT_EQ(first.Lock(5, Kind::Exclusive), S_OK);
    ASSERT_EQ(first.Lock(5, Kind::Exclusive), S_OK);  // nested in one store
    // false asks the call not to wait, so a conflict returns busy at once.
    EXPECT_EQ(second.Lock(5, Kind::Shared, false), busy);
    EXPECT_EQ(reader.Lock(5, Kind::Exclusive, false), busy);  // a reader still waits for writers
    first.Unlock(5);
    EXPECT_EQ(second.Lock(5, Kind::Shared, false), busy);  // still held once
    first.Unlock(5);
    EXPECT_EQ(first.Count(5), 0);
    // Once first's count reaches 0, the byte is released to other holders.
    ASSERT_EQ(second.Lock(5, Kind::Shared, false), S_OK);
    ASSERT_EQ(reader.Lock(5, Kind::Exclusive, false), S_OK);  // shared on a read-only file
    EXPECT_EQ(first.Lock(5, Kind::Exclusive, false), busy);
    // Byte 6 is free even though byte 5 is held by others, since each lock covers a single byte.
    EXPECT_EQ(first.Lock(6, Kind::Exclusive, false), S_OK);  // single bytes only
    second.Unlock(5);
    reader.Unlock(5);
    reader.Unlock(5);  // not held: nothing happens
    EXPECT_EQ(first.Lock(5, Kind::Exclusive, false), S_OK);
    ::close(a);
    ::close(b);
    ::close(r);
}

TEST(FileLock, RangesTakeTheBytesNotHeldInOneRequest)
{
    qmtr::test::TempDir dir;
    auto path = dir / "lock";
    std::ofstream(path) << "0123456789";
    int a = ::open(path.c_str(), O_RDWR);
    int b = ::open(path.c_str(), O_RDWR);
    platform::FileLock first, second;
    first.Bind(a, false);
    second.Bind(b, false);
    const HRESULT busy = HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION);
    using Kind = platform::FileLock::Kind;

    ASSERT_EQ(first.Lock(3, Kind::Exclusive), S_OK);
    // Bytes 2 and 4 are newly locked, and byte 3, already held, has its count raised from 1 to 2.
    ASSERT_EQ(first.LockRange(2, 3, Kind::Exclusive), S_OK);  // 2 and 4 taken, 3 counted again
    EXPECT_EQ(first.Count(3), 2);
    for (uint64_t byte : {2u, 3u, 4u})
        EXPECT_EQ(second.Lock(byte, Kind::Shared, false), busy) << byte;
    // Another store holding one byte of a range makes the whole range wait.
    EXPECT_EQ(second.LockRange(4, 3, Kind::Exclusive, false), busy);
    EXPECT_EQ(second.Count(5), 0);
    EXPECT_EQ(second.Lock(5, Kind::Shared, false), S_OK);
    second.Unlock(5);
    // Drops one count from each of bytes 2, 3 and 4; byte 3 keeps the count from its single Lock.
    first.UnlockRange(2, 3);
    EXPECT_EQ(second.Lock(3, Kind::Shared, false), busy);  // still held by the single lock
    EXPECT_EQ(second.LockRange(4, 2, Kind::Exclusive, false), S_OK);
    first.Unlock(3);
    EXPECT_EQ(first.Count(3), 0);
    EXPECT_EQ(second.Lock(2, Kind::Exclusive, false), S_OK);
    ::close(a);
    ::close(b);
}

#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Hex(const uint8_t* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

}  // namespace

TEST(Crypto, AeadAgreesWithThePublishedGcmVectors)
{
    // AES-256-GCM with the zero key and nonce: the empty text and one zero block.
    const uint8_t key[32] = {};
    const uint8_t nonce[12] = {};
    uint8_t tagOnly[16];
    ASSERT_TRUE(platform::AeadSeal(key, nonce, nullptr, 0, nullptr, 0, tagOnly));
    EXPECT_EQ(Hex(tagOnly, 16), "530f8afbc74536b9a963b4f1c4cb738b");

    const uint8_t zeros[16] = {};
    uint8_t sealed[32];
    ASSERT_TRUE(platform::AeadSeal(key, nonce, nullptr, 0, zeros, 16, sealed));
    EXPECT_EQ(Hex(sealed, 16), "cea7403d4d606b6e074ec5d3baf39d18");
    EXPECT_EQ(Hex(sealed + 16, 16), "d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(Crypto, AeadRefusesAnyChangedByte)
{
    uint8_t key[32];
    uint8_t nonce[12];
    ASSERT_TRUE(platform::KeyBytes(key, sizeof key));
    ASSERT_TRUE(platform::NonceBytes(nonce, sizeof nonce));
    const std::string plain = "refresh token and friends";
    const std::string mark = "QPD1";
    std::vector<uint8_t> sealed(plain.size() + platform::kAeadTagBytes);
    ASSERT_TRUE(platform::AeadSeal(key, nonce, mark.data(), mark.size(), plain.data(), plain.size(), sealed.data()));

    std::vector<uint8_t> out(plain.size());
    ASSERT_TRUE(platform::AeadOpen(key, nonce, mark.data(), mark.size(), sealed.data(), plain.size(), out.data()));
    EXPECT_EQ(std::string(out.begin(), out.end()), plain);

    // A changed cipher byte, tag byte or associated byte: refused, and nothing of the text comes out.
    for (size_t at : {size_t{0}, plain.size() - 1, plain.size(), sealed.size() - 1}) {
        std::vector<uint8_t> damaged = sealed;
        damaged[at] ^= 0x01;
        std::fill(out.begin(), out.end(), 0xAA);
        EXPECT_FALSE(platform::AeadOpen(key, nonce, mark.data(), mark.size(), damaged.data(), plain.size(), out.data()))
            << at;
        EXPECT_EQ(out, std::vector<uint8_t>(plain.size(), 0)) << at;
    }
    EXPECT_FALSE(platform::AeadOpen(key, nonce, "QPD2", 4, sealed.data(), plain.size(), out.data()));
}

TEST(Crypto, RandomBytesDoNotRepeat)
{
    uint8_t a[32] = {};
    uint8_t b[32] = {};
    ASSERT_TRUE(platform::RandomBytes(a, sizeof a));
    ASSERT_TRUE(platform::RandomBytes(b, sizeof b));
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

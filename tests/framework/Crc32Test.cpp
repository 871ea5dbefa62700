/*
 * Pins the CRC-32 helpers to exact values: the lookup table, a one-shot compute that starts from
 * zero with no final inversion, an incremental update fed in pieces, and the string forms behind
 * settings-key and list-id names. UpdateCrc32 carries its running value in the sum it is passed,
 * so chunked calls must keep reusing the same variable.
 */
#include "framework/Crc32.h"
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using platform::ToUtf8;

TEST(Crc32, TableIsTheReflectedStandardOne)
{
    EXPECT_EQ(Crc32TableEntry(0), 0u);
    EXPECT_EQ(Crc32TableEntry(1), 0x77073096u);
    EXPECT_EQ(Crc32TableEntry(255), 0x2D02EF8Du);
}

TEST(Crc32, ComputeUsesStartZeroAndNoFinalInversion)
{
    const uint8_t zero = 0, one = 1;
    // With a zero start and no inversion, byte 0 leaves the sum at 0, and byte 1 gives (0 >> 8) ^
    // entry(0 ^ 1), which is entry 1, so the one-byte results equal table values.
    EXPECT_EQ(ComputeCrc32(nullptr, 0), 0u);
    EXPECT_EQ(ComputeCrc32(&zero, 1), 0u);
    EXPECT_EQ(ComputeCrc32(&one, 1), 0x77073096u);
    EXPECT_EQ(ComputeCrc32("123456789", 9), 0x2DFD2D88u);
}

TEST(Crc32, UpdateInPiecesEqualsComputeOverTheWhole)
{
    uint8_t bytes[12];
    for (int i = 0; i < 12; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    uint32_t sum = 0;
    // Each call returns the count it consumed, and 8 then 4 bytes into the same sum must match one
    // compute over all 12.
    EXPECT_EQ(UpdateCrc32(bytes, 8, sum), 8u);
    EXPECT_EQ(UpdateCrc32(bytes + 8, 4, sum), 4u);
    EXPECT_EQ(sum, 0xE9A50F0Au);
    EXPECT_EQ(ComputeCrc32(bytes, 12), 0xE9A50F0Au);
}

// Long runs, at odd starts and lengths, give what the table gives a byte at a time.
TEST(Crc32, LongRunsMatchTheTableByteByByte)
{
    // A fixed seed makes the pseudo-random bytes the same on every run.
    std::vector<uint8_t> bytes(70001);
    uint32_t seed = 12345;
    for (uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    // Odd starts and lengths, some past 64 KiB, make any result that depends on alignment or
    // length differ from the plain reference loop.
    for (const auto& [start, size] : {std::pair<size_t, size_t>{0, 70001}, {3, 65537}, {1, 31}, {7, 4096}}) {
        // A nonzero start shows that Update continues from the sum it is given instead of
        // resetting it.
        uint32_t expected = 0x1234u;
        for (size_t i = start; i < start + size; ++i)
            expected = (expected >> 8) ^ Crc32TableEntry(static_cast<uint8_t>((expected ^ bytes[i]) & 0xFF));
        uint32_t sum = 0x1234u;
        UpdateCrc32(bytes.data() + start, size, sum);
        EXPECT_EQ(sum, expected) << start << " " << size;
    }
}

TEST(Crc32, StringFormsStandardAndOwn)
{
    struct Case {
        uint32_t got;
        uint32_t expected;
    };
    // FALSE is the own form, the same as ComputeCrc32 on the same bytes (see "123456789"), and
    // TRUE is the standard form; empty or null input gives 0 with either flag.
    const Case cases[] = {
        {Crc32OfString(u"", FALSE), 0u},
        {Crc32OfString(u"", TRUE), 0u},  // 0xFFFFFFFF inverted
        {Crc32OfString(static_cast<const char16_t*>(nullptr), FALSE), 0u},
        {Crc32OfString(u"ab", FALSE), 0xD4519943u},  // bytes 61 00 62 00
        {Crc32OfString(u"ab", TRUE), 0xF515465Fu},
        {Crc32OfString(u"123456789", TRUE), 0xA290E877u},
        {Crc32OfString(std::u16string(u"ab\0cd", 5), FALSE), 0xD4519943u},  // stops at the zero
        {Crc32OfAnsiString("", FALSE), 0u},
        {Crc32OfAnsiString(nullptr, TRUE), 0u},
        {Crc32OfAnsiString("123456789", TRUE), 0xCBF43926u},  // the standard check value
        {Crc32OfAnsiString("123456789", FALSE), 0x2DFD2D88u},
        {Crc32OfAnsiString("ab", FALSE), 0xDF5A5A92u},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

TEST(Crc32, NamesOfDataFilesAndListIds)
{
    // the per-data-file settings key: the lower-cased path's own-form CRC
    WString path = u"c:\\users\\ann\\calendar.vdb";
    // %08X pads the CRC to eight upper-case hex digits after the prefix.
    EXPECT_EQ(ToUtf8(platform::FormatW(u"GA-%08X", Crc32OfString(path, FALSE))), "GA-F832C0D6");

    struct Case {
        const char16_t* id;
        const char* name;
    };
    const Case cases[] = {
        {u"primary", "8A2935F8"},
        {u"PRIMARY", "8A2935F8"},  // lower-cased first
        {u"tasks@example.com", "BE71A954"},
        {u"Caf\u00c9", "8AF76F07"},  // lower-cased, then the ANSI byte E9
        {u"", ""},
    };
    // Case variants share a name because the id is lower-cased first, and an empty id gives an
    // empty name, not a CRC.
    for (const auto& c : cases)
        EXPECT_EQ(ToUtf8(FormatNameCrc32(c.id)), c.name) << ToUtf8(c.id);
}

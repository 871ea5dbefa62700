#pragma once

// CRC-32 of ISO-HDLC (zlib's), by default in the system's own form: start value 0
// and no final inversion. Stored registry key names and sync-state storage names
// depend on that form, so callers must not mix it with the standard one.

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>

uint32_t ComputeCrc32(const void* data, size_t size);
// Feeds size bytes into the running sum; returns size.
size_t UpdateCrc32(const void* data, size_t size, uint32_t& sum);
// The UTF-16 units of the text up to its first zero, low byte first.
uint32_t Crc32OfString(const char16_t* text, BOOL standard);
uint32_t Crc32OfString(WStringView text, BOOL standard);
// The bytes of the text up to its first zero.
uint32_t Crc32OfAnsiString(const char* text, BOOL standard);
// "%08X" of the CRC of the name lower-cased and in the ANSI code page; empty for an empty name.
WString FormatNameCrc32(WStringView name);

// The table entry n (for tests and for callers that check the table).
uint32_t Crc32TableEntry(uint8_t n);

#pragma once

// What the records of the data file share, written once: little-endian 32-bit
// values in byte buffers; the frame of event, task and override records (a
// type tag, the total length, for items the offset of the enciphered part,
// zeros up to whole 16-byte blocks after the plain head, and an end tag in the
// last 4 bytes) with its checks; and the marker check of the archive records
// (categories, filters, item types).

#include "calendar/ByteStream.h"
#include "platform/Archive.h"
#include "platform/Text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The file is little-endian, as the machines that write it.
inline uint32_t GetLe32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void PutLe32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline void PutLe32(std::vector<uint8_t>& bytes, size_t offset, uint32_t v) { PutLe32(bytes.data() + offset, v); }

// Logs an error line and throws the archive exception with the cause.
[[noreturn]] void FailRecord(int cause);

// The units of a text before its first NUL: what a record stores of it.
size_t StoredTextLength(const CString& text);

// The length of an item record whose fields take n bytes: the part after the
// plain head rounded up to whole 16-byte blocks.
uint32_t PaddedItemRecordLength(size_t n);

// Pads an item record being written to whole blocks and ends it with the tag.
void WriteItemRecordEnd(CByteStream& s, uint32_t endTag);

// The start of a record at the stream's position.
struct RecordFrame {
    size_t base = 0;
    uint32_t length = 0;
};

// Reads the tag (badClass when it is another) and the length (genericException
// below minLength or beyond the bytes the stream holds from the record on).
RecordFrame ReadRecordStart(CByteStream& s, uint32_t tag, uint32_t minLength);
// The plain head of an item record read alone: the tag, and an enciphered part
// that begins within the bytes read.
void ReadItemHeadFrame(CByteStream& s, uint32_t tag);
// The tag and length that an item record repeats after its plain head.
void ReadItemRecordRepeat(CByteStream& s, uint32_t tag, uint32_t length);
// Every field read lies inside the record, which ends with the tag.
void ReadRecordEnd(CByteStream& s, const RecordFrame& frame, uint32_t endTag);

// Reads a 32-bit marker of an archive record; badClass when it is another.
void ExpectMarker(CArchive& ar, uint32_t marker);

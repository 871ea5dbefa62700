#pragma once

// The growable little-endian byte buffer in which the system's binary records
// are built and parsed. Values are packed; texts carry an int32 count and no
// terminator. A read past the end throws CArchiveException(endOfFile) and
// consumes nothing; a failed allocation throws std::bad_alloc.

#include "platform/ArchiveException.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CByteStream {
public:
    CByteStream() = default;
    CByteStream(const CByteStream& source);
    CByteStream& operator=(const CByteStream& source);
    virtual ~CByteStream();

    // Takes over a block allocated with new[]; frees it later when the stream owns
    // its memory (a new stream does). A block the stream owned before is freed.
    void Attach(uint8_t* buffer, size_t length);
    // Reads or writes a block that stays the caller's. Returns the block's end.
    uint8_t* AttachBorrowed(uint8_t* buffer, size_t length);
    // Hands the block (new[]) to the caller and leaves the stream empty, not owning.
    uint8_t* Detach();
    void Free();
    // Makes room for n more bytes at the position; rounded growth goes to the next
    // multiple of 256 above the needed size.
    void Reserve(size_t n, bool round);

    CByteStream& WriteByte(uint8_t value);
    CByteStream& WriteShort(int16_t value);
    CByteStream& WriteShort(uint16_t value) { return WriteShort(static_cast<int16_t>(value)); }
    CByteStream& WriteInt(int32_t value);
    CByteStream& WriteInt(uint32_t value) { return WriteInt(static_cast<int32_t>(value)); }
    CByteStream& WriteInt64(int64_t value);
    CByteStream& WriteInt64(uint64_t value) { return WriteInt64(static_cast<int64_t>(value)); }
    CByteStream& WriteDouble(double value);
    CByteStream& WriteFileTime(const FILETIME& value);
    // Dates and spans store their day value only, never the status.
    template <class Date>
    CByteStream& WriteDate(const Date& date)
    {
        return WriteDouble(date.m_dt);
    }
    template <class Span>
    CByteStream& WriteSpan(const Span& span)
    {
        return WriteDouble(span.m_span);
    }
    CByteStream& Write(const void* bytes, size_t n);
    CByteStream& WriteString(WStringView text);
    CByteStream& WriteStringA(std::string_view text);
    // The wide form is written in the ANSI code page.
    CByteStream& WriteStringA(WStringView text);

    CByteStream& ReadByte(uint8_t& value);
    CByteStream& ReadShort(int16_t& value);
    CByteStream& ReadShort(uint16_t& value);
    CByteStream& ReadInt(int32_t& value);
    CByteStream& ReadInt(uint32_t& value);
    CByteStream& ReadInt64(int64_t& value);
    CByteStream& ReadInt64(uint64_t& value);
    CByteStream& ReadDouble(double& value);
    CByteStream& ReadFileTime(FILETIME& value);
    template <class Date>
    CByteStream& ReadDate(Date& date)
    {
        return ReadDouble(date.m_dt);
    }
    template <class Span>
    CByteStream& ReadSpan(Span& span)
    {
        return ReadDouble(span.m_span);
    }
    size_t Read(void* buffer, size_t n);
    size_t Peek(void* buffer, size_t n) const;
    size_t ReadSome(void* buffer, size_t n);
    size_t Skip(size_t n);
    // A negative count throws COleException(E_INVALIDARG).
    CByteStream& ReadString(WString& text);
    CByteStream& ReadStringA(std::string& text);
    // Narrow text in the ANSI code page, converted into the wide string.
    CByteStream& ReadStringA(WString& text);

    bool IsEqual(const CByteStream& other) const;
    bool operator==(const CByteStream& other) const { return IsEqual(other); }
    bool operator!=(const CByteStream& other) const { return !IsEqual(other); }

    const uint8_t* GetData() const { return begin_; }
    uint8_t* GetData() { return begin_; }
    // Bytes written so far (from the start to the position).
    size_t GetLength() const { return static_cast<size_t>(position_ - begin_); }
    // Size of the whole block, written data and room alike.
    size_t GetBlockSize() const { return static_cast<size_t>(limit_ - begin_); }
    size_t GetRemaining() const { return static_cast<size_t>(limit_ - position_); }
    size_t GetPosition() const { return GetLength(); }
    // Moves the position within the block; false (and no move) beyond it.
    bool SetPosition(size_t offset);
    bool IsOwner() const { return owns_ != 0; }

private:
    template <class T>
    CByteStream& WriteScalar(T value);
    template <class T>
    CByteStream& ReadScalar(T& value);
    void CheckRead(size_t n, int line) const;
    void ReleaseBlock();

    uint8_t* begin_ = nullptr;
    uint8_t* position_ = nullptr;
    uint8_t* limit_ = nullptr;
    int32_t owns_ = 1;
};

// A sister stream whose 32-bit values (text counts included) may travel in
// network byte order: big-endian when constructed with the mode 2, else as the
// machine's. Its texts: narrow ones as an int32 byte count and the bytes, from
// and into wide text in UTF-8 or the ANSI code page; wide ones as an int32
// count of UTF-16 units that includes a terminator, then the units and the
// terminator. Growth always rounds; a new block is not zero-filled. Reads past
// the end throw CArchiveException(endOfFile) and consume nothing.
class CByteStreamNet {
public:
    static constexpr int kNetworkOrder = 2;

    explicit CByteStreamNet(int byteOrderMode = 0);
    virtual ~CByteStreamNet();
    CByteStreamNet(const CByteStreamNet&) = delete;
    CByteStreamNet& operator=(const CByteStreamNet&) = delete;

    // Reads (or writes over) a block that stays the caller's; a block the stream
    // owned before is freed.
    void Attach(uint8_t* buffer, size_t length);
    // Hands the block to the caller (new[] when the stream made it) and empties the stream.
    uint8_t* Detach();

    CByteStreamNet& WriteInt(int32_t value);
    CByteStreamNet& WriteInt(uint32_t value) { return WriteInt(static_cast<int32_t>(value)); }
    CByteStreamNet& ReadInt(int32_t& value);
    CByteStreamNet& ReadInt(uint32_t& value);
    CByteStreamNet& Write(const void* bytes, size_t n);
    // Copies what is left up to n bytes; with exact, fewer than n left throws.
    size_t Read(void* buffer, size_t n, bool exact);
    // n bytes without moving on; fewer than n left throws.
    size_t Peek(void* buffer, size_t n) const;
    CByteStreamNet& WriteStringA(WStringView text, bool utf8);
    // Well-formed UTF-8 when asked for it, else the ANSI code page.
    CByteStreamNet& ReadStringA(WString& text, bool utf8);
    CByteStreamNet& WriteString(WStringView text);
    // The units before the stored terminator.
    CByteStreamNet& ReadString(WString& text);

    const uint8_t* GetData() const { return begin_; }
    size_t GetLength() const { return static_cast<size_t>(position_ - begin_); }
    size_t GetRemaining() const { return static_cast<size_t>(limit_ - position_); }
    bool IsNetworkOrder() const { return networkOrder_ != 0; }

private:
    void Reserve(size_t n);
    void CheckRead(size_t n) const;
    uint32_t Order(uint32_t value) const;
    size_t ReadCount();

    uint8_t* begin_ = nullptr;
    uint8_t* position_ = nullptr;
    uint8_t* limit_ = nullptr;
    int32_t owns_ = 1;
    int32_t networkOrder_ = 0;
};

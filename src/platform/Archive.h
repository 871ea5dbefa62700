#pragma once

// MFC's CArchive over a CMemFile, for the blobs of categories, filters and item
// types, and the archive string form they share:
//
//   Unicode form: the byte 0xFF and the 16-bit mark 0xFFFE, then the length in
//   UTF-16 units (one byte below 0xFF; else 0xFF and 16 bits below 0xFFFE; else
//   0xFF, 0xFFFF and 32 bits), then the units, no terminator.
//   Narrow form (read only): the same lengths without the mark, counting bytes
//   of the ANSI code page.
//
// Failures are CArchiveException with MFC's causes: endOfFile for a read past
// the end, readOnly for a write to a loading archive, writeOnly for a read from
// a storing one. Every length read is checked against the bytes left first.

#include "platform/ArchiveException.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CArchive {
public:
    // A storing archive over a growing buffer.
    CArchive();
    // A loading archive over a copy of the bytes.
    CArchive(const uint8_t* data, size_t size);

    bool IsLoading() const { return loading_; }
    bool IsStoring() const { return !loading_; }

    CArchive& operator<<(int32_t value) { return WriteValue(value); }
    CArchive& operator<<(uint32_t value) { return WriteValue(value); }
    CArchive& operator<<(int16_t value) { return WriteValue(value); }
    CArchive& operator<<(uint16_t value) { return WriteValue(value); }
    CArchive& operator<<(uint8_t value) { return WriteValue(value); }
    CArchive& operator<<(double value) { return WriteValue(value); }
    void Write(const void* bytes, size_t n);
    void WriteZeros(size_t n);

    CArchive& operator>>(int32_t& value) { return ReadValue(value); }
    CArchive& operator>>(uint32_t& value) { return ReadValue(value); }
    CArchive& operator>>(int16_t& value) { return ReadValue(value); }
    CArchive& operator>>(uint16_t& value) { return ReadValue(value); }
    CArchive& operator>>(uint8_t& value) { return ReadValue(value); }
    CArchive& operator>>(double& value) { return ReadValue(value); }
    // Exactly n bytes or endOfFile, nothing consumed then.
    void Read(void* buffer, size_t n);
    void Skip(size_t n);

    // The cursor of a loading archive, or the length of a storing one.
    size_t GetPosition() const { return loading_ ? position_ : bytes_.size(); }
    // Moves the cursor of a loading archive within the bytes; false beyond them.
    bool Seek(size_t position);
    size_t GetRemaining() const { return loading_ ? bytes_.size() - position_ : 0; }
    // The bytes from the cursor on (loading) or the bytes written (storing).
    const uint8_t* Current() const { return bytes_.data() + (loading_ ? position_ : 0); }
    // Overwrites one byte at a distance from the cursor of a loading archive,
    // or at an offset of what a storing archive holds; false outside the bytes.
    bool PatchByte(size_t distance, uint8_t value);

    std::vector<uint8_t>& Bytes() { return bytes_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    template <class T>
    CArchive& WriteValue(T value);
    template <class T>
    CArchive& ReadValue(T& value);
    void CheckStoring() const;
    void CheckLoading(size_t n) const;

    bool loading_;
    size_t position_ = 0;
    std::vector<uint8_t> bytes_;
};

// Writes the text in the Unicode form.
void WriteArchiveString(CArchive& ar, WStringView text);
// Reads either form into text.
void ReadArchiveString(CArchive& ar, CString& text);

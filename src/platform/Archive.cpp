/*
 * Serializes values into and out of an in-memory byte buffer in a fixed binary layout. An archive
 * is either storing, appending to bytes_, or loading, reading from its own copy at position_. Each
 * write checks the mode, and each read checks mode and length before touching bytes. The string
 * functions build on the value operators, and the explicit instantiations at the end supply the
 * templates that the header's operators call.
 */
#include "platform/Archive.h"

#include "platform/CodePage.h"

#include <cstring>
#include <string>

namespace {

constexpr uint8_t kLengthEscape = 0xFF;
constexpr uint16_t kUnicodeMark = 0xFFFE;
constexpr uint16_t kLongLength = 0xFFFF;

}  // namespace

CArchive::CArchive() : loading_(false) {}

CArchive::CArchive(const uint8_t* data, size_t size) : loading_(true)
{
    if (data != nullptr && size != 0)
        bytes_.assign(data, data + size);
}

void CArchive::CheckStoring() const
{
    if (loading_)
        AfxThrowArchiveException(CArchiveException::readOnly);
}

void CArchive::CheckLoading(size_t n) const
{
    if (!loading_)
        AfxThrowArchiveException(CArchiveException::writeOnly);
    // position_ never passes the size, so the subtraction cannot wrap; a failed check throws
    // before the cursor moves.
    if (n > bytes_.size() - position_)
        AfxThrowArchiveException(CArchiveException::endOfFile);
}

template <class T>
CArchive& CArchive::WriteValue(T value)
{
    CheckStoring();
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));  // the platform is little-endian, as the blobs are
    bytes_.insert(bytes_.end(), raw, raw + sizeof(T));
    return *this;
}

template <class T>
CArchive& CArchive::ReadValue(T& value)
{
    CheckLoading(sizeof(T));
    std::memcpy(&value, bytes_.data() + position_, sizeof(T));
    position_ += sizeof(T);
    return *this;
}

void CArchive::Write(const void* bytes, size_t n)
{
    CheckStoring();
    if (n == 0)
        return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), p, p + n);
}

void CArchive::WriteZeros(size_t n)
{
    CheckStoring();
    bytes_.insert(bytes_.end(), n, 0);
}

void CArchive::Read(void* buffer, size_t n)
{
    CheckLoading(n);
    if (n == 0)
        return;
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
}

void CArchive::Skip(size_t n)
{
    CheckLoading(n);
    position_ += n;
}

// Seeking to exactly the size is allowed and leaves nothing remaining.
bool CArchive::Seek(size_t position)
{
    if (!loading_ || position > bytes_.size())
        return false;
    position_ = position;
    return true;
}

bool CArchive::PatchByte(size_t distance, uint8_t value)
{
    // A storing archive has no cursor, so there the distance is an offset from the start.
    const size_t at = (loading_ ? position_ : 0) + distance;
    if (at >= bytes_.size())
        return false;
    bytes_[at] = value;
    return true;
}

void WriteArchiveString(CArchive& ar, WStringView text)
{
    // Every written string starts with the escape byte and the mark, whatever its length; the
    // reader tells the Unicode form from the narrow one by that mark.
    ar << kLengthEscape << kUnicodeMark;
    const size_t length = text.size();
    // For 300 units the bytes are FF, FE FF, FF, 2C 01, then 600 bytes of text. Lengths from
    // 0xFFFE up take the 32-bit form.
    if (length < kLengthEscape) {
        ar << static_cast<uint8_t>(length);
    } else if (length < kUnicodeMark) {
        ar << kLengthEscape << static_cast<uint16_t>(length);
    } else {
        ar << kLengthEscape << kLongLength << static_cast<uint32_t>(length);
    }
    ar.Write(text.data(), length * sizeof(char16_t));
}

void ReadArchiveString(CArchive& ar, CString& text)
{
    size_t charSize = 1;
    uint64_t length = 0;
    uint8_t byteLength = 0;
    ar >> byteLength;
    if (byteLength < kLengthEscape) {
        length = byteLength;
    } else {
        uint16_t wordLength = 0;
        ar >> wordLength;
        // Without the mark, the word already read is a narrow length. With it, the length starts
        // over with a byte, and the branch below reads a 16- or 32-bit length only when that byte
        // is the escape.
        if (wordLength == kUnicodeMark) {
            charSize = 2;
            ar >> byteLength;
            if (byteLength < kLengthEscape)
                length = byteLength;
            else
                ar >> wordLength;
        }
        if (byteLength == kLengthEscape || charSize == 1) {
            if (wordLength < kLongLength) {
                length = wordLength;
            } else {
                uint32_t longLength = 0;
                ar >> longLength;
                length = longLength;
            }
        }
    }
    // The count must be there before it sizes the text.
    if (length > ar.GetRemaining() / charSize)
        AfxThrowArchiveException(CArchiveException::endOfFile);
    // The check above bounds length by the bytes left, so this cast cannot truncate and neither
    // read below runs short.
    const size_t n = static_cast<size_t>(length);
    if (charSize == 2) {
        CString units(n, u'\0');
        ar.Read(units.data(), n * 2);
        text = std::move(units);
    } else {
        std::string bytes(n, '\0');
        ar.Read(bytes.data(), n);
        CString wide;
        platform::CodePageToUtf16(bytes, platform::kCodePageAnsi, wide);
        text = std::move(wide);
    }
}

template CArchive& CArchive::WriteValue<int32_t>(int32_t);
template CArchive& CArchive::WriteValue<uint32_t>(uint32_t);
template CArchive& CArchive::WriteValue<int16_t>(int16_t);
template CArchive& CArchive::WriteValue<uint16_t>(uint16_t);
template CArchive& CArchive::WriteValue<uint8_t>(uint8_t);
template CArchive& CArchive::WriteValue<double>(double);
template CArchive& CArchive::ReadValue<int32_t>(int32_t&);
template CArchive& CArchive::ReadValue<uint32_t>(uint32_t&);
template CArchive& CArchive::ReadValue<int16_t>(int16_t&);
template CArchive& CArchive::ReadValue<uint16_t>(uint16_t&);
template CArchive& CArchive::ReadValue<uint8_t>(uint8_t&);
template CArchive& CArchive::ReadValue<double>(double&);

/*
 * Helpers that each record reader and writer shares; every failed check goes through FailRecord,
 * which logs and throws, so the checks return nothing and the caller sees a CArchiveException.
 */
#include "calendar/RecordFrame.h"

#include "calendar/TaskObj.h"
#include "framework/LogMan.h"

void FailRecord(int cause)
{
    LOG_MESSAGE(u"", LOG_LEVEL_ERROR);
    AfxThrowArchiveException(cause);
}

size_t StoredTextLength(const CString& text)
{
    const size_t nul = text.find(u'\0');
    return nul == CString::npos ? text.size() : nul;
}

uint32_t PaddedItemRecordLength(size_t n)
{
    auto length = static_cast<uint32_t>(n);
    // Only the part after the plain head is padded: a remainder of 5 adds 11 bytes, and a
    // remainder of 0 leaves the length as it is.
    const uint32_t rest = (length - kItemRecordHeadLength) % 16;
    return rest == 0 ? length : length + 16 - rest;
}

void WriteItemRecordEnd(CByteStream& s, uint32_t endTag)
{
    static const uint8_t zeros[16] = {};
    // The 4 is the end tag still to come, so the padding puts that tag in the last 4 bytes of a
    // whole 16-byte block.
    const size_t rest = (s.GetLength() - kItemRecordHeadLength + 4) % 16;
    if (rest != 0)
        s.Write(zeros, 16 - rest);
    s.WriteInt(endTag);
}

RecordFrame ReadRecordStart(CByteStream& s, uint32_t tag, uint32_t minLength)
{
    RecordFrame frame;
    frame.base = s.GetPosition();
    uint32_t read = 0;
    s.ReadInt(read);
    if (read != tag)
        FailRecord(CArchiveException::badClass);
    s.ReadInt(frame.length);
    // The length may reach only as far as the bytes from the record's start to the block's end.
    if (frame.length > s.GetBlockSize() - frame.base || frame.length < minLength)
        FailRecord(CArchiveException::genericException);
    return frame;
}

void ReadItemHeadFrame(CByteStream& s, uint32_t tag)
{
    const size_t block = s.GetBlockSize() - s.GetPosition();
    uint32_t read = 0;
    s.ReadInt(read);
    if (read != tag)
        FailRecord(CArchiveException::badClass);
    uint32_t length = 0;
    uint32_t head = 0;
    s.ReadInt(length).ReadInt(head);
    // Only the offset of the enciphered part is checked, against the bytes from the tag on; the
    // length read beside it is not checked.
    if (head > block)
        FailRecord(CArchiveException::genericException);
}

void ReadItemRecordRepeat(CByteStream& s, uint32_t tag, uint32_t length)
{
    uint32_t read = 0;
    s.ReadInt(read);
    if (read != tag)
        FailRecord(CArchiveException::badClass);
    s.ReadInt(read);
    if (read != length)
        FailRecord(CArchiveException::genericException);
}

void ReadRecordEnd(CByteStream& s, const RecordFrame& frame, uint32_t endTag)
{
    const size_t end = frame.base + frame.length;
    // A read that ran into the tag's 4 bytes fails; otherwise the stream jumps to the last 4
    // bytes, so the padding is never read.
    if (frame.length < 4 || s.GetPosition() > end - 4 || !s.SetPosition(end - 4))
        FailRecord(CArchiveException::genericException);
    uint32_t tag = 0;
    s.ReadInt(tag);
    if (tag != endTag)
        FailRecord(CArchiveException::badClass);
}

void ExpectMarker(CArchive& ar, uint32_t marker)
{
    uint32_t read = 0;
    ar >> read;
    if (read != marker)
        FailRecord(CArchiveException::badClass);
}

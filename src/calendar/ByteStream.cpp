#include "calendar/ByteStream.h"

#include "framework/LogMan.h"
#include "framework/TextConversions.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

static_assert(std::endian::native == std::endian::little, "streams copy values in host order");

namespace {

constexpr size_t kGrowthStep = 256;

size_t CountBeforeNul(WStringView text)
{
    size_t n = text.find(u'\0');
    return n == WStringView::npos ? text.size() : n;
}

size_t CountBeforeNul(std::string_view text)
{
    size_t n = text.find('\0');
    return n == std::string_view::npos ? text.size() : n;
}

}  // namespace

CByteStream::CByteStream(const CByteStream& source) { *this = source; }

CByteStream& CByteStream::operator=(const CByteStream& source)
{
    if (this == &source)
        return *this;
    Free();
    size_t size = source.GetBlockSize();
    if (size != 0) {
        begin_ = new uint8_t[size];
        std::memcpy(begin_, source.begin_, size);
        position_ = begin_;
        limit_ = begin_ + size;
    }
    return *this;
}

CByteStream::~CByteStream() { ReleaseBlock(); }

void CByteStream::ReleaseBlock()
{
    if (owns_)
        delete[] begin_;
    begin_ = position_ = limit_ = nullptr;
}

void CByteStream::Attach(uint8_t* buffer, size_t length)
{
    if (buffer != begin_)
        ReleaseBlock();
    begin_ = position_ = buffer;
    limit_ = buffer ? buffer + length : nullptr;
}

uint8_t* CByteStream::AttachBorrowed(uint8_t* buffer, size_t length)
{
    Attach(buffer, length);
    owns_ = 0;
    return limit_;
}

uint8_t* CByteStream::Detach()
{
    uint8_t* block = begin_;
    begin_ = position_ = limit_ = nullptr;
    owns_ = 0;
    return block;
}

void CByteStream::Free()
{
    ReleaseBlock();
    owns_ = 1;
}

bool CByteStream::SetPosition(size_t offset)
{
    if (offset > GetBlockSize())
        return false;
    position_ = begin_ + offset;
    return true;
}

void CByteStream::Reserve(size_t n, bool round)
{
    if (GetRemaining() >= n)
        return;
    size_t written = GetLength();
    if (n > std::numeric_limits<size_t>::max() - written - kGrowthStep)
        throw std::bad_alloc();
    size_t size = written + n;
    if (round)
        size = (size / kGrowthStep + 1) * kGrowthStep;
    uint8_t* block = new uint8_t[size];
    if (written != 0)
        std::memcpy(block, begin_, written);
    std::memset(block + written, 0, size - written);
    if (owns_)
        delete[] begin_;
    begin_ = block;
    position_ = block + written;
    limit_ = block + size;
}

template <class T>
CByteStream& CByteStream::WriteScalar(T value)
{
    Reserve(sizeof(T), true);
    std::memcpy(position_, &value, sizeof(T));
    position_ += sizeof(T);
    return *this;
}

CByteStream& CByteStream::WriteByte(uint8_t value) { return WriteScalar(value); }
CByteStream& CByteStream::WriteShort(int16_t value) { return WriteScalar(value); }
CByteStream& CByteStream::WriteInt(int32_t value) { return WriteScalar(value); }
CByteStream& CByteStream::WriteInt64(int64_t value) { return WriteScalar(value); }
CByteStream& CByteStream::WriteDouble(double value) { return WriteScalar(value); }

CByteStream& CByteStream::WriteFileTime(const FILETIME& value)
{
    WriteInt(value.dwLowDateTime);
    return WriteInt(value.dwHighDateTime);
}

CByteStream& CByteStream::Write(const void* bytes, size_t n)
{
    if (n == 0)
        return *this;
    Reserve(n, false);
    std::memcpy(position_, bytes, n);
    position_ += n;
    return *this;
}

CByteStream& CByteStream::WriteString(WStringView text)
{
    size_t n = CountBeforeNul(text);
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()) / 2)
        throw std::bad_alloc();
    WriteInt(static_cast<int32_t>(n));
    return Write(text.data(), n * 2);
}

CByteStream& CByteStream::WriteStringA(std::string_view text)
{
    size_t n = CountBeforeNul(text);
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::bad_alloc();
    WriteInt(static_cast<int32_t>(n));
    return Write(text.data(), n);
}

void CByteStream::CheckRead(size_t n, int line) const
{
    if (n <= GetRemaining())
        return;
    if (line != 0) {
        CLogMan* log = GetThreadLog();
        if (log && log->IsOpen())
            CLogMan::LogMessage(log, u"", LOG_LEVEL_ERROR, __FILE__, line);
    }
    AfxThrowArchiveException(CArchiveException::endOfFile);
}

template <class T>
CByteStream& CByteStream::ReadScalar(T& value)
{
    CheckRead(sizeof(T), 0);
    std::memcpy(&value, position_, sizeof(T));
    position_ += sizeof(T);
    return *this;
}

CByteStream& CByteStream::ReadByte(uint8_t& value) { return ReadScalar(value); }
CByteStream& CByteStream::ReadShort(int16_t& value) { return ReadScalar(value); }
CByteStream& CByteStream::ReadShort(uint16_t& value) { return ReadScalar(value); }
CByteStream& CByteStream::ReadInt(int32_t& value) { return ReadScalar(value); }
CByteStream& CByteStream::ReadInt(uint32_t& value) { return ReadScalar(value); }
CByteStream& CByteStream::ReadInt64(int64_t& value) { return ReadScalar(value); }
CByteStream& CByteStream::ReadInt64(uint64_t& value) { return ReadScalar(value); }
CByteStream& CByteStream::ReadDouble(double& value) { return ReadScalar(value); }

CByteStream& CByteStream::ReadFileTime(FILETIME& value)
{
    CheckRead(8, 0);
    ReadInt(value.dwLowDateTime);
    return ReadInt(value.dwHighDateTime);
}

size_t CByteStream::Read(void* buffer, size_t n)
{
    if (n == 0)
        return 0;
    CheckRead(n, __LINE__);
    std::memcpy(buffer, position_, n);
    position_ += n;
    return n;
}

size_t CByteStream::Peek(void* buffer, size_t n) const
{
    if (n == 0)
        return 0;
    CheckRead(n, __LINE__);
    std::memcpy(buffer, position_, n);
    return n;
}

size_t CByteStream::ReadSome(void* buffer, size_t n)
{
    size_t count = std::min(n, GetRemaining());
    if (count != 0) {
        std::memcpy(buffer, position_, count);
        position_ += count;
    }
    return count;
}

size_t CByteStream::Skip(size_t n)
{
    if (n == 0)
        return 0;
    CheckRead(n, __LINE__);
    position_ += n;
    return n;
}

// Both text readers check the body against what is left before sizing the
// target, and put the count back on failure so that nothing is consumed.
CByteStream& CByteStream::ReadString(WString& text)
{
    int32_t count = 0;
    ReadInt(count);
    if (count < 0) {
        position_ -= sizeof(count);
        AfxThrowOleException(E_INVALIDARG);
    }
    size_t bytes = static_cast<size_t>(count) * 2;
    if (bytes > GetRemaining()) {
        position_ -= sizeof(count);
        CheckRead(bytes + sizeof(count), __LINE__);
    }
    text.resize(static_cast<size_t>(count));
    if (bytes != 0)
        std::memcpy(text.data(), position_, bytes);
    position_ += bytes;
    return *this;
}

CByteStream& CByteStream::ReadStringA(std::string& text)
{
    int32_t count = 0;
    ReadInt(count);
    if (count < 0) {
        position_ -= sizeof(count);
        AfxThrowOleException(E_INVALIDARG);
    }
    size_t bytes = static_cast<size_t>(count);
    if (bytes > GetRemaining()) {
        position_ -= sizeof(count);
        CheckRead(bytes + sizeof(count), __LINE__);
    }
    text.assign(reinterpret_cast<const char*>(position_), bytes);
    position_ += bytes;
    return *this;
}

CByteStream& CByteStream::WriteStringA(WStringView text)
{
    size_t n = CountBeforeNul(text);
    return WriteStringA(std::string_view(WideToAnsi(text.substr(0, n))));
}

CByteStream& CByteStream::ReadStringA(WString& text)
{
    std::string narrow;
    ReadStringA(narrow);
    text = AnsiToWideString(narrow);
    return *this;
}

bool CByteStream::IsEqual(const CByteStream& other) const
{
    size_t size = GetBlockSize();
    if (size != other.GetBlockSize())
        return false;
    return size == 0 || std::memcmp(begin_, other.begin_, size) == 0;
}

// ---- CByteStreamNet

CByteStreamNet::CByteStreamNet(int byteOrderMode) : networkOrder_(byteOrderMode == kNetworkOrder ? 1 : 0) {}

CByteStreamNet::~CByteStreamNet()
{
    if (owns_)
        delete[] begin_;
}

void CByteStreamNet::Attach(uint8_t* buffer, size_t length)
{
    if (owns_ && buffer != begin_)
        delete[] begin_;
    begin_ = position_ = buffer;
    limit_ = buffer ? buffer + length : nullptr;
    owns_ = 0;
}

uint8_t* CByteStreamNet::Detach()
{
    uint8_t* block = begin_;
    begin_ = position_ = limit_ = nullptr;
    owns_ = 1;
    return block;
}

uint32_t CByteStreamNet::Order(uint32_t value) const
{
    if (!networkOrder_ || std::endian::native == std::endian::big)
        return value;
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

void CByteStreamNet::Reserve(size_t n)
{
    if (GetRemaining() >= n)
        return;
    const size_t written = GetLength();
    if (n > std::numeric_limits<size_t>::max() - written - kGrowthStep)
        throw std::bad_alloc();
    const size_t size = ((written + n) / kGrowthStep + 1) * kGrowthStep;
    auto* block = new uint8_t[size];
    if (written != 0)
        std::memcpy(block, begin_, written);
    if (owns_)
        delete[] begin_;
    begin_ = block;
    position_ = block + written;
    limit_ = block + size;
    owns_ = 1;
}

void CByteStreamNet::CheckRead(size_t n) const
{
    if (n > GetRemaining())
        AfxThrowArchiveException(CArchiveException::endOfFile);
}

CByteStreamNet& CByteStreamNet::WriteInt(int32_t value)
{
    const uint32_t ordered = Order(static_cast<uint32_t>(value));
    return Write(&ordered, sizeof ordered);
}

CByteStreamNet& CByteStreamNet::ReadInt(uint32_t& value)
{
    CheckRead(sizeof value);
    std::memcpy(&value, position_, sizeof value);
    position_ += sizeof value;
    value = Order(value);
    return *this;
}

CByteStreamNet& CByteStreamNet::ReadInt(int32_t& value)
{
    uint32_t raw = 0;
    ReadInt(raw);
    value = static_cast<int32_t>(raw);
    return *this;
}

CByteStreamNet& CByteStreamNet::Write(const void* bytes, size_t n)
{
    if (n == 0)
        return *this;
    Reserve(n);
    std::memcpy(position_, bytes, n);
    position_ += n;
    return *this;
}

size_t CByteStreamNet::Read(void* buffer, size_t n, bool exact)
{
    if (exact)
        CheckRead(n);
    const size_t count = std::min(n, GetRemaining());
    if (count != 0) {
        std::memcpy(buffer, position_, count);
        position_ += count;
    }
    return count;
}

size_t CByteStreamNet::Peek(void* buffer, size_t n) const
{
    CheckRead(n);
    if (n != 0)
        std::memcpy(buffer, position_, n);
    return n;
}

// A text's count, checked against what is left; nothing is consumed on failure.
size_t CByteStreamNet::ReadCount()
{
    int32_t count = 0;
    ReadInt(count);
    if (count < 0) {
        position_ -= sizeof count;
        AfxThrowOleException(E_INVALIDARG);
    }
    return static_cast<size_t>(count);
}

CByteStreamNet& CByteStreamNet::WriteStringA(WStringView text, bool utf8)
{
    const WStringView units = text.substr(0, CountBeforeNul(text));
    const std::string bytes = utf8 ? std::string(WideToUtf8(units)) : std::string(WideToAnsi(units));
    WriteInt(static_cast<uint32_t>(bytes.size()));
    return Write(bytes.data(), bytes.size());
}

CByteStreamNet& CByteStreamNet::ReadStringA(WString& text, bool utf8)
{
    const size_t count = ReadCount();
    if (count > GetRemaining()) {
        position_ -= sizeof(int32_t);
        CheckRead(count + sizeof(int32_t));
    }
    const std::string_view bytes(reinterpret_cast<const char*>(position_), count);
    position_ += count;
    if (utf8 && IsValidUtf8(bytes.data(), static_cast<int>(bytes.size())) == 0)
        text = Utf8ToCString(bytes);
    else
        text = AnsiToCString(bytes);
    return *this;
}

CByteStreamNet& CByteStreamNet::WriteString(WStringView text)
{
    const size_t n = CountBeforeNul(text);
    WriteInt(static_cast<uint32_t>(n + 1));
    Write(text.data(), 2 * n);
    const char16_t terminator = 0;
    return Write(&terminator, sizeof terminator);
}

CByteStreamNet& CByteStreamNet::ReadString(WString& text)
{
    const size_t count = ReadCount();
    if (count > GetRemaining() / 2) {
        position_ -= sizeof(int32_t);
        CheckRead(2 * count + sizeof(int32_t));
    }
    text.resize(count);
    if (count != 0)
        std::memcpy(text.data(), position_, 2 * count);
    position_ += 2 * count;
    text.resize(CountBeforeNul(text));
    return *this;
}

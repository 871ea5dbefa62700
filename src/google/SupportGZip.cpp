#include "google/SupportGZip.h"

#include "framework/LogMan.h"
#include "platform/Format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Header of every member written here: ID1 ID2, deflate, no flags, no time, XFL 0, OS 0.
const uint8_t kMemberHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

constexpr uint8_t kFlagHcrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kFlagReserved = 0xE0;

uint32_t ReadLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void WriteLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// zlib's tables, kept per thread between streams. A deflate stream of memory
// level 9 takes about 400 KB in blocks of the same few sizes; fetched afresh for
// every request body, their page faults and the heap trimming after them cost
// more than the compression itself. A stream still starts and ends within one
// operation: only the memory outlives it.
class ZlibBlockCache {
public:
    ~ZlibBlockCache()
    {
        for (const Block& block : free_)
            std::free(static_cast<char*>(block.memory) - kHeader);
    }

    static voidpf Allocate(voidpf, uInt items, uInt size)
    {
        const size_t bytes = static_cast<size_t>(items) * size;
        auto& blocks = Instance().free_;
        for (auto it = blocks.begin(); it != blocks.end(); ++it) {
            if (it->bytes == bytes) {
                void* memory = it->memory;
                blocks.erase(it);
                return memory;
            }
        }
        // zlib stores the size nowhere, so it is kept in front of the block
        auto* memory = static_cast<size_t*>(std::malloc(bytes + kHeader));
        if (!memory)
            return Z_NULL;
        *memory = bytes;
        return reinterpret_cast<char*>(memory) + kHeader;
    }

    static void Release(voidpf, voidpf address)
    {
        if (!address)
            return;
        const size_t bytes = *reinterpret_cast<size_t*>(static_cast<char*>(address) - kHeader);
        auto& blocks = Instance().free_;
        if (blocks.size() < kMaxBlocks) {
            try {
                blocks.push_back({address, bytes});
                return;
            } catch (const std::bad_alloc&) {}
        }
        std::free(static_cast<char*>(address) - kHeader);
    }

private:
    struct Block {
        void* memory;
        size_t bytes;
    };
    // Keeps max_align_t alignment for zlib's tables.
    static constexpr size_t kHeader = alignof(std::max_align_t);
    // Enough for one deflate and one inflate stream.
    static constexpr size_t kMaxBlocks = 8;

    static ZlibBlockCache& Instance()
    {
        thread_local ZlibBlockCache cache;
        return cache;
    }

    std::vector<Block> free_;
};

// A cleared stream record that takes its memory from the thread's cache.
z_stream CachedStream()
{
    z_stream stream{};
    stream.zalloc = &ZlibBlockCache::Allocate;
    stream.zfree = &ZlibBlockCache::Release;
    return stream;
}

}  // namespace

CGzipBuffer::CGzipBuffer(int maxOutput) : maxOutput_(maxOutput) {}

CGzipBuffer::~CGzipBuffer() { Release(); }

const uint8_t* CGzipBuffer::GetData() const
{
    return data_.empty() ? nullptr : reinterpret_cast<const uint8_t*>(data_.data());
}

std::string CGzipBuffer::TakeData()
{
    data_.resize(static_cast<size_t>(length_));
    std::string out = std::move(data_);
    Release();
    return out;
}

void CGzipBuffer::Release()
{
    data_ = std::string();
    length_ = 0;
    capacity_ = 0;
}

int CGzipBuffer::Append(const void* bytes, int count)
{
    if (!bytes || count <= 0)
        return 0;
    const int64_t need = static_cast<int64_t>(length_) + count;
    int64_t capacity = capacity_;
    if (need > capacity) {
        capacity = (need / kGrowStep + 1) * kGrowStep;
        if (capacity > INT32_MAX - 1)
            return 0;
    }
    // The string holds the output and its zero byte only: the capacity is a
    // quota, and filling it with zeros touched 64 KB for every small reply.
    try {
        if (static_cast<size_t>(need) + 1 > data_.capacity())
            data_.reserve(std::max(static_cast<size_t>(capacity) + 1, 2 * data_.capacity()));
        data_.resize(static_cast<size_t>(length_));
        data_.append(static_cast<const char*>(bytes), static_cast<size_t>(count));
        data_.push_back('\0');
    } catch (const std::bad_alloc&) {
        // the string kept room for the zero byte it held before
        data_.resize(length_ > 0 ? static_cast<size_t>(length_) + 1 : 0);
        return 0;
    }
    capacity_ = static_cast<int>(capacity);
    length_ += count;
    return count;
}

bool CGzipBuffer::Compress(const std::string& input)
{
    return input.size() <= INT32_MAX && Compress(input.data(), static_cast<int>(input.size()));
}

bool CGzipBuffer::Compress(const void* input, int count) { return CompressData(input, count) == Z_STREAM_END; }

bool CGzipBuffer::Decompress(const std::string& input)
{
    return input.size() <= INT32_MAX && Decompress(input.data(), static_cast<int>(input.size()));
}

bool CGzipBuffer::Decompress(const void* input, int count) { return DecompressData(input, count) == Z_STREAM_END; }

void CGzipBuffer::UseRoom(std::string&& room)
{
    room_ = std::move(room);
    room_.clear();
}

int CGzipBuffer::CompressData(const void* input, int count)
{
    Release();
    input_ = static_cast<const uint8_t*>(input);
    inputLength_ = count;
    if (!input || count <= 0)
        return LOG_ERROR(Z_DATA_ERROR);
    if (Append(kMemberHeader, sizeof(kMemberHeader)) != sizeof(kMemberHeader))
        return LOG_ERROR(Z_MEM_ERROR);

    stream_ = CachedStream();
    int result = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    if (result != Z_OK) {
        if (stream_.state)
            deflateEnd(&stream_);
        return LOG_ERROR(result);
    }
    stream_.next_in = const_cast<Bytef*>(input_);
    stream_.avail_in = static_cast<uInt>(count);
    uint8_t chunk[kChunkSize];
    do {
        stream_.next_out = chunk;
        stream_.avail_out = sizeof(chunk);
        result = deflate(&stream_, Z_FINISH);
        if (result != Z_OK && result != Z_STREAM_END) {
            LOG_ERROR(result);
            break;
        }
        const int produced = static_cast<int>(sizeof(chunk) - stream_.avail_out);
        if (produced && Append(chunk, produced) != produced) {
            result = LOG_ERROR(Z_MEM_ERROR);
            break;
        }
    } while (result != Z_STREAM_END);

    uint8_t trailer[8];
    WriteLe32(trailer, static_cast<uint32_t>(crc32(0L, input_, static_cast<uInt>(count))));
    WriteLe32(trailer + 4, static_cast<uint32_t>(count));
    if (Append(trailer, sizeof(trailer)) != sizeof(trailer) && result == Z_STREAM_END)
        result = LOG_ERROR(Z_MEM_ERROR);
    deflateEnd(&stream_);
    return result;
}

int CGzipBuffer::SkipGzipHeader()
{
    const uint8_t* in = stream_.next_in;
    const uint32_t size = stream_.avail_in;
    if (size < 10)
        return LOG_ERROR_TEXT(Z_DATA_ERROR, platform::Format("%u", size));
    const uint16_t magic = static_cast<uint16_t>(in[0] | in[1] << 8);
    if (magic != 0x8B1F)
        return LOG_ERROR_TEXT(Z_DATA_ERROR, platform::Format("%#06x", magic));
    if (in[2] != Z_DEFLATED)
        return LOG_ERROR_TEXT(Z_DATA_ERROR, platform::Format("%u", in[2]));
    const uint8_t flags = in[3];
    if (flags & kFlagReserved)
        return LOG_ERROR_TEXT(Z_DATA_ERROR, platform::Format("%#04x", flags));

    uint64_t pos = 10;
    if (flags & kFlagExtra) {
        if (size < 12)
            return LOG_ERROR_TEXT(Z_DATA_ERROR, platform::Format("%u", size));
        pos = 12 + static_cast<uint64_t>(in[10] | in[11] << 8);
        if (pos > size)
            return LOG_ERROR_TEXT(Z_DATA_ERROR, platform::Format("%llu", pos));
    }
    for (uint8_t flag : {kFlagName, kFlagComment}) {
        if (!(flags & flag))
            continue;
        const void* zero = pos < size ? std::memchr(in + pos, 0, size - pos) : nullptr;
        if (!zero)
            return LOG_ERROR_TEXT(Z_DATA_ERROR, platform::Format("%u", size - pos));
        pos = static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - in) + 1;
    }
    if (flags & kFlagHcrc) {
        pos += 2;
        if (pos > size)
            return LOG_ERROR_TEXT(Z_DATA_ERROR, platform::Format("%llu", pos));
    }
    stream_.next_in += pos;
    stream_.avail_in -= static_cast<uInt>(pos);
    return Z_OK;
}

int CGzipBuffer::DecompressData(const void* input, int count)
{
    Release();
    data_.swap(room_);
    exceededLimit_ = false;
    input_ = static_cast<const uint8_t*>(input);
    inputLength_ = count;
    if (!input || count <= 0)
        return LOG_ERROR(Z_DATA_ERROR);

    stream_ = CachedStream();
    int result = inflateInit2(&stream_, -MAX_WBITS);
    if (result != Z_OK) {
        if (stream_.state)
            inflateEnd(&stream_);
        return LOG_ERROR(result);
    }
    stream_.next_in = const_cast<Bytef*>(input_);
    stream_.avail_in = static_cast<uInt>(count);
    if (SkipGzipHeader() != Z_OK) {
        inflateEnd(&stream_);
        return Z_DATA_ERROR;
    }
    // The trailer names the decoded size: room for it at once, so that a page is
    // never copied while it grows. A member that lies only costs the growth. A
    // sixteenth more lets the list's next page, a little larger, fit in it too.
    if (count >= 18) {
        const uint32_t declared = ReadLe32(input_ + count - 4);
        if (declared <= static_cast<uint32_t>(maxOutput_) && data_.capacity() <= declared)
            data_.reserve(static_cast<size_t>(declared) + 1 + declared / 16);
    }

    uint8_t chunk[kChunkSize];
    for (;;) {
        stream_.next_out = chunk;
        stream_.avail_out = sizeof(chunk);
        result = inflate(&stream_, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            LOG_ERROR(result);
            break;
        }
        const int produced = static_cast<int>(sizeof(chunk) - stream_.avail_out);
        if (static_cast<int64_t>(length_) + produced > maxOutput_) {
            exceededLimit_ = true;
            result = LOG_ERROR_TEXT(Z_DATA_ERROR, platform::Format("size limit %d", maxOutput_));
            break;
        }
        if (produced && Append(chunk, produced) != produced) {
            result = LOG_ERROR(Z_MEM_ERROR);
            break;
        }
        // A chunk that was not filled means the input is used up: a cut member.
        if (result == Z_STREAM_END || stream_.avail_out != 0)
            break;
    }

    if (result == Z_STREAM_END) {
        if (stream_.avail_in < 8) {
            result = LOG_ERROR_TEXT(Z_DATA_ERROR, "trailer missing");
        } else {
            // A damaged body must not pass as the reply.
            const uint32_t crc = static_cast<uint32_t>(crc32(0L, GetData(), static_cast<uInt>(length_)));
            if (ReadLe32(stream_.next_in) != crc || ReadLe32(stream_.next_in + 4) != static_cast<uint32_t>(length_))
                result = LOG_ERROR_TEXT(Z_DATA_ERROR, "trailer mismatch");
        }
    }
    inflateEnd(&stream_);
    return result;
}

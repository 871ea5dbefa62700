#pragma once

// Gzip members (RFC 1952) over zlib's raw deflate, for request and reply bodies.

#include <zlib.h>

#include <cstdint>
#include <string>

class CGzipBuffer {
public:
    static constexpr int kGrowStep = 65536;
    static constexpr int kChunkSize = 16384;
    // A decoded body larger than this is refused, so that a hostile member
    // cannot exhaust memory; Google's largest pages are a few megabytes.
    static constexpr int kDefaultMaxOutput = 64 * 1024 * 1024;

    explicit CGzipBuffer(int maxOutput = kDefaultMaxOutput);
    ~CGzipBuffer();
    CGzipBuffer(const CGzipBuffer&) = delete;
    CGzipBuffer& operator=(const CGzipBuffer&) = delete;

    // True when a complete member was written / decoded into the buffer.
    bool Compress(const std::string& input);
    bool Compress(const void* input, int count);
    bool Decompress(const std::string& input);
    bool Decompress(const void* input, int count);
    // The next decoding writes into room's memory, so that a list's pages,
    // each decoded into the last one's spent text, do not each take fresh
    // memory; a room too small for the declared size is grown.
    void UseRoom(std::string&& room);

    // zlib's code of the last operation: 1 (Z_STREAM_END) on success.
    int CompressData(const void* input, int count);
    int DecompressData(const void* input, int count);

    const uint8_t* GetData() const;
    int GetLength() const { return length_; }
    int GetCapacity() const { return capacity_; }
    // The last decoding stopped at the output limit.
    bool ExceededLimit() const { return exceededLimit_; }
    // Hands the output over without copying it; the buffer is empty afterwards.
    std::string TakeData();

    // Output is always followed by a zero byte; the capacity figure grows in whole steps.
    int Append(const void* bytes, int count);
    void Release();

private:
    int SkipGzipHeader();

    // The output bytes and one zero byte after them.
    std::string data_;
    std::string room_;
    int length_ = 0;
    const uint8_t* input_ = nullptr;
    int inputLength_ = 0;
    int capacity_ = 0;
    z_stream stream_{};
    int maxOutput_;
    bool exceededLimit_ = false;
};

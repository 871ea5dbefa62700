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
    // cannot exhaust memory; Google's largest pages are far below it.
    static constexpr int kDefaultMaxOutput = 256 * 1024 * 1024;

    explicit CGzipBuffer(int maxOutput = kDefaultMaxOutput);
    ~CGzipBuffer();
    CGzipBuffer(const CGzipBuffer&) = delete;
    CGzipBuffer& operator=(const CGzipBuffer&) = delete;

    // True when a complete member was written / decoded into the buffer.
    bool Compress(const std::string& input);
    bool Compress(const void* input, int count);
    bool Decompress(const std::string& input);
    bool Decompress(const void* input, int count);

    // zlib's code of the last operation: 1 (Z_STREAM_END) on success.
    int CompressData(const void* input, int count);
    int DecompressData(const void* input, int count);

    const uint8_t* GetData() const { return data_; }
    int GetLength() const { return length_; }
    int GetCapacity() const { return capacity_; }

    // Output is always followed by a zero byte; capacity grows in whole steps.
    int Append(const void* bytes, int count);
    void Release();

private:
    int SkipGzipHeader();

    uint8_t* data_ = nullptr;
    int length_ = 0;
    const uint8_t* input_ = nullptr;
    int inputLength_ = 0;
    int capacity_ = 0;
    z_stream stream_{};
    int maxOutput_;
};

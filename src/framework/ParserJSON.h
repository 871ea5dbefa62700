#pragma once

// The JSON reader and writer of every Google exchange. Both libraries export
// these two classes; the JSON library inside never shows in this interface.
// Values are passed as opaque handles that point into the reader's document
// and stay valid until the next Parse or the reader's destruction.

#include "platform/Text.h"
#include "qmtr/qmtr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

using JsonHandle = const void*;

class QMTR_EXPORT CParserJSON {
public:
    // Deeper nesting than this is refused, so that no reply can exhaust the stack.
    static constexpr unsigned kMaxDepth = 256;

    CParserJSON();
    ~CParserJSON();
    // A copy would share the document that the handles point into.
    CParserJSON(const CParserJSON&) = delete;
    CParserJSON& operator=(const CParserJSON&) = delete;

    // 1 with *root set on success; 0 with *root null on failure. The empty text
    // gives 1 and a root that is the JSON null value.
    int Parse(const char* text, JsonHandle* root);
    // Parse, reading the text where it lies: the reader keeps it, and its
    // strings stay in it instead of being copied (a listed page's thousands).
    int ParseTaken(std::string&& text, JsonHandle* root);
    // Ends the document, its handles with it, and hands back the text
    // ParseTaken took, emptied but with its memory, for the next reply to be
    // read into; empty when the document was not parsed in place.
    std::string ReleaseText();
    const char* GetParseError() const;
    int GetErrorOffset() const;

    static int IsObject(JsonHandle v);
    static int IsArray(JsonHandle v);
    static int HasMember(JsonHandle obj, const char* name);
    static JsonHandle GetSubObject(JsonHandle obj, const char* name);
    static uint32_t GetArraySize(JsonHandle v);
    static JsonHandle GetArrayObject(JsonHandle v, uint32_t index);
    // The members of an object in their order: 0 and null unless an object with that index.
    static uint32_t GetMemberCount(JsonHandle obj);
    static const char* GetMemberName(JsonHandle obj, uint32_t index);
    static JsonHandle GetMemberObject(JsonHandle obj, uint32_t index);

    // Value forms: the value read as the requested kind; a value of another
    // kind gives the null, zero or empty result.
    static int GetBool(JsonHandle v);
    static int32_t GetInt(JsonHandle v);
    static uint32_t GetUint(JsonHandle v);
    static int64_t GetInt64(JsonHandle v);
    static uint64_t GetUint64(JsonHandle v);
    static double GetDouble(JsonHandle v);
    static const char* GetStringA(JsonHandle v);
    static uint32_t GetStringLength(JsonHandle v);
    static WString GetStringW(JsonHandle v);

    // Named forms: the member when it exists and has the kind that fits, else the default.
    static int GetBool(JsonHandle obj, const char* name, int def);
    static int32_t GetInt(JsonHandle obj, const char* name, int32_t def);
    static uint32_t GetUint(JsonHandle obj, const char* name, uint32_t def);
    static int64_t GetInt64(JsonHandle obj, const char* name, int64_t def);
    static uint64_t GetUint64(JsonHandle obj, const char* name, uint64_t def);
    static double GetDouble(JsonHandle obj, const char* name, double def);
    static const char* GetStringA(JsonHandle obj, const char* name);
    static WString GetStringW(JsonHandle obj, const char* name);
    static int GetSubObjectStringW(JsonHandle obj, const char* name, const char* subName, WString& out);
    // The same on a member already found: the value when it has the kind that fits, else the default.
    static int GetBool(JsonHandle v, int def);
    static int32_t GetInt(JsonHandle v, int32_t def);
    // Several members in one pass over an object's members, for a reader that
    // looks at many of them: found[i] is what GetSubObject(obj, names[i]) gives
    // (the first member of that name, or null). The names are distinct.
    static void FindMembers(JsonHandle obj, const std::string_view* names, uint32_t count, JsonHandle* found);

    // The value and everything below it as compact JSON.
    static WString WriteDocument(JsonHandle v);
    // The same in UTF-8, as WriteDocument's text converted back would be (an
    // ill-formed sequence in a string becomes U+FFFD).
    static std::string WriteDocumentUtf8(JsonHandle v);
    // The value as compact JSON with its strings byte for byte, which Parse
    // reads back as the same value: kept as its text, a value takes about half
    // the room of its parsed form.
    static std::string WriteText(JsonHandle v);

private:
    // taken: a text the document keeps and is parsed in place; else text is read.
    int ParseText(const char* text, std::string* taken, JsonHandle* root);
    struct Document;
    std::unique_ptr<Document> document_;
    int errorCode_ = 0;
    int errorOffset_ = 0;
    const char* errorText_ = nullptr;
};

// The writer's output buffer: grows by whole blocks and keeps a zero byte
// after the text on request.
class CSimpleByteStream {
public:
    using Ch = char;
    static constexpr int kMinBlockSize = 256;

    explicit CSimpleByteStream(int blockSize = 0);
    virtual ~CSimpleByteStream();
    CSimpleByteStream(const CSimpleByteStream&) = delete;
    CSimpleByteStream& operator=(const CSimpleByteStream&) = delete;

    void Put(char c)
    {
        if (pos_ == end_)
            Grow(1);
        *pos_++ = c;
    }
    // After Grow has made room.
    void PutUnchecked(char c) { *pos_++ = c; }
    void Flush() {}
    void Grow(size_t bytes);
    void Clear();
    // The text written so far, zero-terminated; null when nothing was written.
    const char* GetString();
    size_t GetSize() const { return static_cast<size_t>(pos_ - start_); }
    size_t GetCapacity() const { return static_cast<size_t>(end_ - start_); }

private:
    int blockSize_;
    char* start_ = nullptr;
    char* pos_ = nullptr;
    char* end_ = nullptr;
    int ownsBuffer_ = 1;
};

// The writer's layout: pretty (four blanks per level, one member or element
// per line) or compact (no white space at all).
enum class JsonLayout { Pretty, Compact };

// Calls that would break the document's structure are logged and ignored.
class QMTR_EXPORT CWriterJSON {
public:
    // Pretty.
    explicit CWriterJSON(int blockSize = 0);
    CWriterJSON(int blockSize, JsonLayout layout);
    ~CWriterJSON();
    CWriterJSON(const CWriterJSON&) = delete;
    CWriterJSON& operator=(const CWriterJSON&) = delete;

    void StartObject();
    void EndObject(uint32_t count = 0);
    void StartArray();
    void EndArray(uint32_t count = 0);
    void Name(const char* name);
    void String(const char* text);
    // The first length bytes; a character they end inside is left out.
    void String(const char* text, uint32_t length, bool copy = false);
    // The literal null for a null or empty text.
    void StringEx(const char* text);
    void Bool(bool b);
    void Int(int32_t i);
    void Uint(uint32_t u);
    void Int64(int64_t i);
    void Uint64(uint64_t u);
    // "%g" in the C locale whatever the process locale; a value that is not
    // finite has no JSON form and is written as null.
    void Double(double d);
    void Null();
    // A value of a parsed document, with everything below it; null for a null handle.
    void Copy(JsonHandle v);

    const char* GetResultString();

private:
    struct Impl;
    bool BeginValue();
    std::unique_ptr<Impl> impl_;
};

#include "framework/ParserJSON.h"

#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/TextConversions.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

// The writer reserves room for a whole token before writing it byte by byte.
namespace rapidjson {
template <>
inline void PutReserve(CSimpleByteStream& stream, size_t count)
{
    stream.Grow(count);
}
template <>
inline void PutUnsafe(CSimpleByteStream& stream, char c)
{
    stream.PutUnchecked(c);
}
}  // namespace rapidjson

namespace {

using Value = rapidjson::Value;
using Document = rapidjson::Document;

const Value* AsValue(JsonHandle v) { return static_cast<const Value*>(v); }

const char* const kDepthMessage = "The document is nested too deeply.";
const char* const kRootMessage = "The document root must be an object or an array.";

// Forwards the parser's events to the document and stops at the depth limit,
// so that hostile nesting is refused before it costs stack or memory.
struct DepthLimitedHandler {
    Document& doc;
    unsigned depth = 0;
    bool tooDeep = false;

    bool Null() { return doc.Null(); }
    bool Bool(bool b) { return doc.Bool(b); }
    bool Int(int i) { return doc.Int(i); }
    bool Uint(unsigned u) { return doc.Uint(u); }
    bool Int64(int64_t i) { return doc.Int64(i); }
    bool Uint64(uint64_t u) { return doc.Uint64(u); }
    bool Double(double d) { return doc.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return doc.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return doc.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return doc.Key(s, n, copy); }
    bool StartObject() { return Enter() && doc.StartObject(); }
    bool EndObject(rapidjson::SizeType n)
    {
        --depth;
        return doc.EndObject(n);
    }
    bool StartArray() { return Enter() && doc.StartArray(); }
    bool EndArray(rapidjson::SizeType n)
    {
        --depth;
        return doc.EndArray(n);
    }

    bool Enter()
    {
        if (++depth > CParserJSON::kMaxDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    }
};

// In place (inside not null), the strings are decoded over the text itself.
struct ParseGenerator {
    const char* text;
    char* inside = nullptr;
    rapidjson::ParseResult result;
    bool tooDeep = false;

    bool operator()(Document& doc)
    {
        DepthLimitedHandler handler{doc};
        rapidjson::Reader reader;
        if (inside) {
            rapidjson::InsituStringStream stream(inside);
            result = reader.Parse<rapidjson::kParseInsituFlag>(stream, handler);
        } else {
            rapidjson::StringStream stream(text);
            result = reader.Parse<rapidjson::kParseDefaultFlags>(stream, handler);
        }
        tooDeep = handler.tooDeep;
        return !result.IsError();
    }
};

const Value* FindMember(JsonHandle obj, const char* name)
{
    const Value* v = AsValue(obj);
    if (!v || !name || !v->IsObject())
        return nullptr;
    auto it = v->FindMember(name);
    return it == v->MemberEnd() ? nullptr : &it->value;
}

WString Utf8ToWide(const char* s, size_t length) { return Utf8ToCString(std::string_view(s, length)); }

}  // namespace

struct CParserJSON::Document {
    rapidjson::Document doc;
    std::string text;  // what a document parsed in place points into
};

CParserJSON::CParserJSON() : document_(new (std::nothrow) Document) {}

CParserJSON::~CParserJSON() = default;

int CParserJSON::ParseTaken(std::string&& text, JsonHandle* root) { return ParseText(nullptr, &text, root); }

int CParserJSON::Parse(const char* text, JsonHandle* root) { return ParseText(text, nullptr, root); }

int CParserJSON::ParseText(const char* text, std::string* taken, JsonHandle* root)
{
    if (root)
        *root = nullptr;
    if (!document_)
        return 0;
    // A new document each time, so that the pool of the previous reply is
    // freed; then the text the previous one may point into.
    document_->doc = rapidjson::Document();
    document_->text = taken ? std::move(*taken) : std::string();
    char* inside = taken ? document_->text.data() : nullptr;
    if (taken)
        text = document_->text.c_str();
    errorCode_ = 0;
    errorOffset_ = 0;
    errorText_ = nullptr;

    if (!text || !*text) {
        LOG_MESSAGE(u"0", LOG_LEVEL_WARNING);
        if (root)
            *root = static_cast<const Value*>(&document_->doc);
        return 1;
    }

    ParseGenerator generator{text, inside, {}};
    document_->doc.Populate(generator);
    if (generator.result.IsError()) {
        errorCode_ = generator.result.Code();
        errorOffset_ = static_cast<int>(generator.result.Offset());
        errorText_ = generator.tooDeep ? kDepthMessage : rapidjson::GetParseError_En(generator.result.Code());
        document_->doc = rapidjson::Document();
        return 0;
    }
    if (!document_->doc.IsObject() && !document_->doc.IsArray()) {
        errorCode_ = -1;
        errorText_ = kRootMessage;
        document_->doc = rapidjson::Document();
        return 0;
    }
    if (root)
        *root = static_cast<const Value*>(&document_->doc);
    return 1;
}

std::string CParserJSON::ReleaseText()
{
    if (!document_)
        return std::string();
    document_->doc = rapidjson::Document();
    std::string text;
    text.swap(document_->text);
    text.clear();
    return text;
}

const char* CParserJSON::GetParseError() const { return document_ ? errorText_ : nullptr; }

int CParserJSON::GetErrorOffset() const { return document_ ? errorOffset_ : 0; }

int CParserJSON::IsObject(JsonHandle v) { return v && AsValue(v)->IsObject() ? 1 : 0; }

int CParserJSON::IsArray(JsonHandle v) { return v && AsValue(v)->IsArray() ? 1 : 0; }

int CParserJSON::HasMember(JsonHandle obj, const char* name) { return FindMember(obj, name) ? 1 : 0; }

JsonHandle CParserJSON::GetSubObject(JsonHandle obj, const char* name) { return FindMember(obj, name); }

uint32_t CParserJSON::GetArraySize(JsonHandle v) { return v && AsValue(v)->IsArray() ? AsValue(v)->Size() : 0; }

JsonHandle CParserJSON::GetArrayObject(JsonHandle v, uint32_t index)
{
    const Value* a = AsValue(v);
    if (!a || !a->IsArray() || index >= a->Size())
        return nullptr;
    return &(*a)[index];
}

uint32_t CParserJSON::GetMemberCount(JsonHandle obj)
{
    const Value* o = AsValue(obj);
    return o && o->IsObject() ? o->MemberCount() : 0;
}

const char* CParserJSON::GetMemberName(JsonHandle obj, uint32_t index)
{
    const Value* o = AsValue(obj);
    if (!o || !o->IsObject() || index >= o->MemberCount())
        return nullptr;
    return (o->MemberBegin() + index)->name.GetString();
}

JsonHandle CParserJSON::GetMemberObject(JsonHandle obj, uint32_t index)
{
    const Value* o = AsValue(obj);
    if (!o || !o->IsObject() || index >= o->MemberCount())
        return nullptr;
    return &(o->MemberBegin() + index)->value;
}

int CParserJSON::GetBool(JsonHandle v) { return v && AsValue(v)->IsTrue() ? 1 : 0; }

// The integer forms read any integer value cut to the requested width, as a
// read of the stored number would; fractions, texts and the rest give 0.
int32_t CParserJSON::GetInt(JsonHandle v) { return static_cast<int32_t>(GetInt64(v)); }

uint32_t CParserJSON::GetUint(JsonHandle v) { return static_cast<uint32_t>(GetUint64(v)); }

int64_t CParserJSON::GetInt64(JsonHandle v) { return static_cast<int64_t>(GetUint64(v)); }

uint64_t CParserJSON::GetUint64(JsonHandle v)
{
    const Value* x = AsValue(v);
    if (!x)
        return 0;
    if (x->IsUint64())
        return x->GetUint64();
    if (x->IsInt64())
        return static_cast<uint64_t>(x->GetInt64());
    return 0;
}

double CParserJSON::GetDouble(JsonHandle v)
{
    const Value* x = AsValue(v);
    return x && x->IsNumber() ? x->GetDouble() : 0.0;
}

const char* CParserJSON::GetStringA(JsonHandle v)
{
    const Value* x = AsValue(v);
    return x && x->IsString() ? x->GetString() : nullptr;
}

uint32_t CParserJSON::GetStringLength(JsonHandle v)
{
    const Value* x = AsValue(v);
    return x && x->IsString() ? x->GetStringLength() : 0;
}

WString CParserJSON::GetStringW(JsonHandle v)
{
    const Value* x = AsValue(v);
    if (!x || !x->IsString())
        return {};
    return Utf8ToWide(x->GetString(), x->GetStringLength());
}

int CParserJSON::GetBool(JsonHandle obj, const char* name, int def) { return GetBool(FindMember(obj, name), def); }

int32_t CParserJSON::GetInt(JsonHandle obj, const char* name, int32_t def)
{
    return GetInt(FindMember(obj, name), def);
}

int CParserJSON::GetBool(JsonHandle v, int def)
{
    const Value* m = AsValue(v);
    return m && m->IsBool() ? (m->GetBool() ? 1 : 0) : def;
}

int32_t CParserJSON::GetInt(JsonHandle v, int32_t def)
{
    const Value* m = AsValue(v);
    return m && m->IsInt() ? m->GetInt() : def;
}

void CParserJSON::FindMembers(JsonHandle obj, const std::string_view* names, uint32_t count, JsonHandle* found)
{
    std::fill(found, found + count, nullptr);
    const Value* o = AsValue(obj);
    if (!o || !o->IsObject())
        return;
    uint32_t left = count;
    // Each member is first compared with the name after the one found last, so
    // that names listed in the order the members come need one comparison each.
    uint32_t next = 0;
    for (auto member = o->MemberBegin(); member != o->MemberEnd() && left; ++member) {
        // Names are compared as FindMember compares them: length, then bytes.
        const std::string_view name(member->name.GetString(), member->name.GetStringLength());
        for (uint32_t step = 0; step < count; ++step) {
            const uint32_t i = next + step < count ? next + step : next + step - count;
            if (names[i] == name) {
                if (!found[i]) {
                    found[i] = &member->value;
                    --left;
                }
                next = i + 1 < count ? i + 1 : 0;
                break;
            }
        }
    }
}

uint32_t CParserJSON::GetUint(JsonHandle obj, const char* name, uint32_t def)
{
    const Value* m = FindMember(obj, name);
    return m && m->IsUint() ? m->GetUint() : def;
}

int64_t CParserJSON::GetInt64(JsonHandle obj, const char* name, int64_t def)
{
    const Value* m = FindMember(obj, name);
    return m && m->IsInt64() ? m->GetInt64() : def;
}

uint64_t CParserJSON::GetUint64(JsonHandle obj, const char* name, uint64_t def)
{
    const Value* m = FindMember(obj, name);
    return m && m->IsUint64() ? m->GetUint64() : def;
}

double CParserJSON::GetDouble(JsonHandle obj, const char* name, double def)
{
    const Value* m = FindMember(obj, name);
    return m && m->IsDouble() ? m->GetDouble() : def;
}

const char* CParserJSON::GetStringA(JsonHandle obj, const char* name) { return GetStringA(FindMember(obj, name)); }

WString CParserJSON::GetStringW(JsonHandle obj, const char* name) { return GetStringW(FindMember(obj, name)); }

int CParserJSON::GetSubObjectStringW(JsonHandle obj, const char* name, const char* subName, WString& out)
{
    const Value* m = FindMember(obj, name);
    if (!m)
        return 0;
    out = GetStringW(m, subName);
    return 1;
}

namespace {

// The compact text of a value as rapidjson writes it (UTF-8), handed to finish;
// what is empty when the value cannot be written.
template <class Finish>
auto WriteCompact(JsonHandle v, Finish finish) -> decltype(finish(std::string_view()))
{
    if (!v)
        return {};
    try {
        rapidjson::StringBuffer buffer(nullptr, 256);
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        AsValue(v)->Accept(writer);
        return finish(std::string_view(buffer.GetString(), buffer.GetSize()));
    } catch (...) {
        CLogMan::LogError(GetThreadLog(), E_INVALID_VALUE, u"", u"", LOG_LEVEL_ERROR, __FILE__, __LINE__);
        return {};
    }
}

}  // namespace

WString CParserJSON::WriteDocument(JsonHandle v)
{
    return WriteCompact(v, [](std::string_view text) { return Utf8ToWide(text.data(), text.size()); });
}

std::string CParserJSON::WriteDocumentUtf8(JsonHandle v)
{
    return WriteCompact(v, [](std::string_view text) {
        if (platform::IsUtf8(text))
            return std::string(text);
        return platform::ToUtf8Lenient(platform::ToUtf16Lenient(text));
    });
}

std::string CParserJSON::WriteText(JsonHandle v)
{
    return WriteCompact(v, [](std::string_view text) { return std::string(text); });
}

// ---- output buffer

CSimpleByteStream::CSimpleByteStream(int blockSize) : blockSize_(blockSize < kMinBlockSize ? kMinBlockSize : blockSize)
{}

CSimpleByteStream::~CSimpleByteStream()
{
    if (ownsBuffer_)
        std::free(start_);
}

void CSimpleByteStream::Grow(size_t bytes)
{
    if (static_cast<size_t>(end_ - pos_) >= bytes)
        return;
    const size_t used = GetSize();
    const size_t block = static_cast<size_t>(blockSize_);
    // Whole blocks, always room for one more, and at least double the old size:
    // growing by one block at a time would copy a large body over and over.
    const size_t size = std::max(((used + bytes) / block + 1) * block, 2 * GetCapacity());
    // realloc lets a large buffer move its pages instead of copying them.
    char* buffer = static_cast<char*>(std::realloc(ownsBuffer_ ? start_ : nullptr, size));
    if (!buffer)
        throw std::bad_alloc();
    if (!ownsBuffer_ && start_)
        std::memcpy(buffer, start_, used);
    start_ = buffer;
    pos_ = buffer + used;
    end_ = buffer + size;
    ownsBuffer_ = 1;
}

void CSimpleByteStream::Clear()
{
    pos_ = start_;
    if (start_)
        *start_ = 0;
}

const char* CSimpleByteStream::GetString()
{
    if (!start_)
        return nullptr;
    if (pos_ > start_ && pos_[-1] == 0)
        return start_;
    if (pos_ == end_)
        Grow(1);
    *pos_ = 0;  // not counted: the next write overwrites it
    return start_;
}

// ---- writer

struct CWriterJSON::Impl {
    Impl(int blockSize, JsonLayout layout)
        : stream(blockSize), pretty(stream), compact(stream), isCompact(layout == JsonLayout::Compact)
    {}

    // Both writers share the stream; only the one of the layout is used.
    template <class Call>
    void Write(Call call)
    {
        if (isCompact)
            call(compact);
        else
            call(pretty);
    }

    CSimpleByteStream stream;
    rapidjson::PrettyWriter<CSimpleByteStream> pretty;
    rapidjson::Writer<CSimpleByteStream> compact;
    bool isCompact;
    // Open containers (true for an object), checked before every call so that
    // a misuse is refused instead of reaching the JSON library's assertions.
    std::vector<bool> levels;
    bool expectName = false;
    bool rootDone = false;

    void AfterValue()
    {
        if (levels.empty())
            rootDone = true;
        else if (levels.back())
            expectName = true;
    }
};

CWriterJSON::CWriterJSON(int blockSize) : impl_(std::make_unique<Impl>(blockSize, JsonLayout::Pretty)) {}

CWriterJSON::CWriterJSON(int blockSize, JsonLayout layout) : impl_(std::make_unique<Impl>(blockSize, layout)) {}

CWriterJSON::~CWriterJSON() = default;

bool CWriterJSON::BeginValue()
{
    if (impl_->rootDone || (!impl_->levels.empty() && impl_->levels.back() && impl_->expectName)) {
        LOG_ERROR_TEXT(E_INVALID_VALUE, u"JSON value out of place");
        return false;
    }
    return true;
}

void CWriterJSON::StartObject()
{
    if (!BeginValue())
        return;
    impl_->Write([&](auto& w) { w.StartObject(); });
    impl_->levels.push_back(true);
    impl_->expectName = true;
}

void CWriterJSON::EndObject(uint32_t)
{
    if (impl_->levels.empty() || !impl_->levels.back() || !impl_->expectName) {
        LOG_ERROR_TEXT(E_INVALID_VALUE, u"JSON object end out of place");
        return;
    }
    impl_->Write([&](auto& w) { w.EndObject(); });
    impl_->levels.pop_back();
    impl_->expectName = false;
    impl_->AfterValue();
}

void CWriterJSON::StartArray()
{
    if (!BeginValue())
        return;
    impl_->Write([&](auto& w) { w.StartArray(); });
    impl_->levels.push_back(false);
    impl_->expectName = false;
}

void CWriterJSON::EndArray(uint32_t)
{
    if (impl_->levels.empty() || impl_->levels.back()) {
        LOG_ERROR_TEXT(E_INVALID_VALUE, u"JSON array end out of place");
        return;
    }
    impl_->Write([&](auto& w) { w.EndArray(); });
    impl_->levels.pop_back();
    impl_->AfterValue();
}

void CWriterJSON::Name(const char* name)
{
    if (impl_->levels.empty() || !impl_->levels.back() || !impl_->expectName) {
        LOG_ERROR_TEXT(E_INVALID_VALUE, u"JSON name out of place");
        return;
    }
    if (!name)
        name = "";
    impl_->Write([&](auto& w) { w.Key(name, static_cast<rapidjson::SizeType>(std::strlen(name))); });
    impl_->expectName = false;
}

void CWriterJSON::String(const char* text)
{
    if (!text)
        text = "";
    String(text, static_cast<uint32_t>(std::strlen(text)));
}

void CWriterJSON::String(const char* text, uint32_t length, bool)
{
    if (!BeginValue())
        return;
    if (!text) {
        text = "";
        length = 0;
    }
    // A length that ends inside a character leaves that character out.
    length = static_cast<uint32_t>(platform::CutToBytes(std::string_view(text, length), length).size());
    impl_->Write([&](auto& w) { w.String(text, length); });
    impl_->AfterValue();
}

void CWriterJSON::StringEx(const char* text)
{
    if (!text || !*text)
        Null();
    else
        String(text);
}

void CWriterJSON::Bool(bool b)
{
    if (!BeginValue())
        return;
    impl_->Write([&](auto& w) { w.Bool(b); });
    impl_->AfterValue();
}

void CWriterJSON::Int(int32_t i)
{
    if (!BeginValue())
        return;
    impl_->Write([&](auto& w) { w.Int(i); });
    impl_->AfterValue();
}

void CWriterJSON::Uint(uint32_t u)
{
    if (!BeginValue())
        return;
    impl_->Write([&](auto& w) { w.Uint(u); });
    impl_->AfterValue();
}

void CWriterJSON::Int64(int64_t i)
{
    if (!BeginValue())
        return;
    impl_->Write([&](auto& w) { w.Int64(i); });
    impl_->AfterValue();
}

void CWriterJSON::Uint64(uint64_t u)
{
    if (!BeginValue())
        return;
    impl_->Write([&](auto& w) { w.Uint64(u); });
    impl_->AfterValue();
}

void CWriterJSON::Double(double d)
{
    if (!std::isfinite(d)) {
        LOG_ERROR_TEXT(E_INVALID_VALUE, u"JSON number not finite");
        Null();
        return;
    }
    if (!BeginValue())
        return;
    // to_chars with a precision formats as printf does in the C locale, so a
    // decimal comma of the user's locale never reaches a body.
    char buffer[100];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), d, std::chars_format::general, 6);
    impl_->Write(
        [&](auto& w) { w.RawValue(buffer, static_cast<size_t>(result.ptr - buffer), rapidjson::kNumberType); });
    impl_->AfterValue();
}

void CWriterJSON::Null()
{
    if (!BeginValue())
        return;
    impl_->Write([&](auto& w) { w.Null(); });
    impl_->AfterValue();
}

void CWriterJSON::Copy(JsonHandle v)
{
    if (!v) {
        Null();
        return;
    }
    if (!BeginValue())
        return;
    impl_->Write([&](auto& w) { AsValue(v)->Accept(w); });
    impl_->AfterValue();
}

const char* CWriterJSON::GetResultString() { return impl_->stream.GetString(); }

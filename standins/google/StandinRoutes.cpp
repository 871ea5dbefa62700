#include "StandinRoutes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace standin {

using rapidjson::Document;
using rapidjson::Value;

bool InList(const char* const* list, const std::string& name)
{
    for (; *list; ++list)
        if (name == *list)
            return true;
    return false;
}

const Value* Member(const Value& v, const char* name)
{
    if (!v.IsObject())
        return nullptr;
    auto it = v.FindMember(name);
    return it == v.MemberEnd() ? nullptr : &it->value;
}

std::string Str(const Value& v, const char* name)
{
    const Value* m = Member(v, name);
    return m && m->IsString() ? std::string(m->GetString(), m->GetStringLength()) : std::string();
}

void Set(Document& doc, const char* name, const Value& value)
{
    Value copy(value, doc.GetAllocator());
    auto it = doc.FindMember(name);
    if (it != doc.MemberEnd())
        it->value = copy;
    else
        doc.AddMember(Value(name, doc.GetAllocator()), copy, doc.GetAllocator());
}

void SetStr(Document& doc, const char* name, const std::string& text)
{
    Set(doc, name, Value(text.c_str(), static_cast<unsigned>(text.size()), doc.GetAllocator()));
}

void MergePatch(Value& target, const Value& patch, Document::AllocatorType& allocator)
{
    if (!target.IsObject() || !patch.IsObject())
        return;
    for (auto m = patch.MemberBegin(); m != patch.MemberEnd(); ++m) {
        auto held = target.FindMember(m->name);
        if (m->value.IsNull()) {
            if (held != target.MemberEnd())
                target.RemoveMember(held);
            continue;
        }
        if (held == target.MemberEnd()) {
            target.AddMember(Value(m->name, allocator), Value(rapidjson::kNullType), allocator);
            held = target.FindMember(m->name);
        }
        if (m->value.IsObject()) {
            // a new object is merged too, so that it keeps none of the patch's nulls
            if (!held->value.IsObject())
                held->value.SetObject();
            MergePatch(held->value, m->value, allocator);
        } else {
            held->value.CopyFrom(m->value, allocator);
        }
    }
}

size_t Utf16Length(const std::string& text)
{
    size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            ++units;
        // a four-byte sequence is a surrogate pair
        if ((c & 0xF8) == 0xF0)
            ++units;
    }
    return units;
}

std::string CutToUtf16Units(const std::string& text, size_t units)
{
    size_t used = 0;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t bytes = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        const size_t width = bytes == 4 ? 2 : 1;
        if (used + width > units)
            return text.substr(0, i);
        used += width;
        i += bytes;
    }
    return text;
}

bool Truthy(const std::string& text) { return text == "true" || text == "True" || text == "1"; }

std::string Base64Url(const unsigned char* data, size_t size)
{
    static const char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        unsigned v = data[i] << 16;
        if (i + 1 < size)
            v |= data[i + 1] << 8;
        if (i + 2 < size)
            v |= data[i + 2];
        out.push_back(tbl[(v >> 18) & 63]);
        out.push_back(tbl[(v >> 12) & 63]);
        if (i + 1 < size)
            out.push_back(tbl[(v >> 6) & 63]);
        if (i + 2 < size)
            out.push_back(tbl[v & 63]);
    }
    return out;
}

std::string PadSerial(int64_t serial)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%020lld", static_cast<long long>(serial));
    return buf;
}

Reply JsonReply(std::string body, int status)
{
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Reply NoContent()
{
    Reply r;
    r.status = 204;
    r.contentType.clear();
    return r;
}

Reply NotFound() { return JsonError(404, "notFound", "Not Found"); }

Reply HtmlPage(int status, const std::string& text)
{
    Reply r;
    r.status = status;
    r.contentType = "text/html; charset=UTF-8";
    r.body = "<!DOCTYPE html>\n<html lang=en><meta charset=utf-8><title>Error " + std::to_string(status) +
             "</title><p><b>" + std::to_string(status) + ".</b> <ins>That's an error.</ins><p>" + text + "</html>\n";
    return r;
}

namespace {

// Checks a fields selector against the names of a resource and of its list items.
bool CheckSelector(const Selector& sel, const char* const* top, const char* const* items, std::string* bad)
{
    for (auto& [name, child] : sel.members) {
        if (name == "*")
            continue;
        if (!InList(top, name)) {
            *bad = name;
            return false;
        }
        if (name == "items" && child && items) {
            for (auto& [sub, subChild] : child->members) {
                if (sub != "*" && !InList(items, sub)) {
                    *bad = "items/" + sub;
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace

bool SelectorFor(const LoggedRequest& req, const char* const* top, const char* const* items, Selector* sel, bool* have,
                 Reply* refusal)
{
    *have = req.HasQuery("fields");
    if (!*have)
        return true;
    std::string bad;
    std::string text = req.Query("fields");
    if (!ParseSelector(text, sel, &bad) || !CheckSelector(*sel, top, items, &bad)) {
        *refusal = JsonReply(
            GoogleErrorBody(400, "global", "invalidParameter", "Invalid field selection " + bad, "parameter", "fields"),
            400);
        return false;
    }
    return true;
}

bool PageSize(const LoggedRequest& req, int defaultSize, int googleCap, int cap, int* size, Reply* refusal)
{
    *size = defaultSize;
    if (req.HasQuery("maxResults")) {
        std::string text = req.Query("maxResults");
        char* end = nullptr;
        long v = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || v < 1) {
            *refusal = JsonError(400, "invalid",
                                 "Invalid value '" + text + "'. Values must be within the range: [1, " +
                                     std::to_string(googleCap) + "]");
            return false;
        }
        *size = static_cast<int>(std::min<long>(v, googleCap));
    }
    *size = std::min(*size, googleCap);
    if (cap > 0)
        *size = std::min(*size, cap);
    return true;
}

bool TimeParam(const LoggedRequest& req, const char* name, std::optional<int64_t>* out, Reply* refusal)
{
    if (!req.HasQuery(name))
        return true;
    *out = ParseRfc3339(req.Query(name));
    if (!*out) {
        *refusal = JsonError(400, "badRequest", "Bad Request");
        return false;
    }
    return true;
}

bool RefuseUnserved(const LoggedRequest& req, const char* const* names, Reply* refusal)
{
    for (; *names; ++names) {
        if (req.HasQuery(*names)) {
            *refusal = JsonError(400, "invalidParameter",
                                 std::string("The local stand-in does not serve the parameter ") + *names);
            return false;
        }
    }
    return true;
}

bool ParseJsonObject(const std::string& text, Document* doc, Reply* refusal)
{
    if (!ParseJson(text, doc) || !doc->IsObject()) {
        *refusal = JsonError(400, "parseError", "Parse Error");
        return false;
    }
    return true;
}

Reply JsonError(int status, std::string_view reason, std::string_view message, std::string_view domain)
{
    return JsonReply(GoogleErrorBody(status, domain.empty() ? DomainOfReason(reason) : domain, reason, message),
                     status);
}

Page WalkPage(const Collection& collection, const std::string& after, int size,
              const std::function<bool(const Item&)>& keep)
{
    Page page;
    collection.WalkAfter(after, [&](const Item& item) {
        if (!keep(item))
            return true;
        if (static_cast<int>(page.items.size()) >= size) {
            page.more = true;
            return false;
        }
        page.items.push_back(&item);
        page.lastKey = item.SortKey();
        return true;
    });
    return page;
}

std::string TakePageToken(const LoggedRequest& req, bool* resumed)
{
    std::string token = req.Query("pageToken");
    *resumed = !token.empty() && token[0] == kResumeMark;
    if (*resumed)
        token.erase(0, 1);
    return token;
}

std::string WritePage(const Value& head, const Page& page, const Selector* selector, const std::string& selectionKey)
{
    bool wanted = true;
    const Selector* itemSelector = ItemSelector(selector, &wanted);
    std::vector<std::string_view> texts;
    if (wanted) {
        texts.reserve(page.items.size());
        for (const Item* item : page.items)
            texts.push_back(item->ListText(itemSelector, selectionKey));
    }
    return WriteListJson(head, texts, selector);
}

}  // namespace standin

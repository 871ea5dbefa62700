#pragma once

// What the stand-in's route handlers share: reading members of stored JSON,
// replies, field selectors, paging parameters and the writing of list pages.

#include "StandinCollection.h"
#include "StandinStore.h"
#include "StandinUtil.h"

#include <rapidjson/document.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace standin {

bool InList(const char* const* list, const std::string& name);
const rapidjson::Value* Member(const rapidjson::Value& v, const char* name);
// A text member ("" when missing or not a text).
std::string Str(const rapidjson::Value& v, const char* name);
void Set(rapidjson::Document& doc, const char* name, const rapidjson::Value& value);
void SetStr(rapidjson::Document& doc, const char* name, const std::string& text);
bool Truthy(const std::string& text);
std::string Base64Url(const unsigned char* data, size_t size);
std::string PadSerial(int64_t serial);

Reply JsonReply(std::string body, int status = 200);
Reply NoContent();
Reply NotFound();
Reply HtmlPage(int status, const std::string& text);

// The request's "fields" selector checked against the names of a resource and
// of its list items; have is false without one.
bool SelectorFor(const LoggedRequest& req, const char* const* top, const char* const* items, Selector* sel, bool* have,
                 Reply* refusal);
// maxResults: Google refuses values below 1 and silently caps large ones.
bool PageSize(const LoggedRequest& req, int defaultSize, int googleCap, int cap, int* size, Reply* refusal);
bool TimeParam(const LoggedRequest& req, const char* name, std::optional<int64_t>* out, Reply* refusal);
// Parameters the stand-in does not serve answer 400, so that a client relying on them is noticed.
bool RefuseUnserved(const LoggedRequest& req, const char* const* names, Reply* refusal);
// A request body that must be a JSON object (bounded depth, valid UTF-8).
bool ParseJsonObject(const std::string& text, rapidjson::Document* doc, Reply* refusal);
// A patch body merged into a resource as Google's patch semantics say: a member
// given replaces the one held, an object merges member by member, an array
// replaces the whole array and null removes the member.
// https://developers.google.com/calendar/api/guides/performance#patch
void MergePatch(rapidjson::Value& target, const rapidjson::Value& patch, rapidjson::Document::AllocatorType& allocator);
// The length of a UTF-8 text in UTF-16 code units, as Google counts characters.
size_t Utf16Length(const std::string& text);
// The start of UTF-8 text that is at most so many UTF-16 units long, in whole characters.
std::string CutToUtf16Units(const std::string& text, size_t units);

// One page of a collection: the items after the token's key that keep accepts,
// at most size of them; more tells whether another accepted item follows.
struct Page {
    std::vector<const Item*> items;
    bool more = false;
    std::string lastKey;
};
Page WalkPage(const Collection& collection, const std::string& after, int size,
              const std::function<bool(const Item&)>& keep);
// The request's "pageToken" ("" without one). A token the stand-in gave with
// an empty page carries kResumeMark first: resumed is set and the mark dropped.
inline constexpr char kResumeMark = 'Z';
std::string TakePageToken(const LoggedRequest& req, bool* resumed);
// The list reply of a page, each item written once per selection and kept.
std::string WritePage(const rapidjson::Value& head, const Page& page, const Selector* selector,
                      const std::string& selectionKey);

}  // namespace standin

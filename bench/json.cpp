// Parse and re-write a Calendar list page of 2,500 events (about 2.5 MB):
// through CParserJSON/CWriterJSON, and through RapidJSON used directly as the floor.
// Both walk the page the way the event store does: by member name.

#include "framework/ParserJSON.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <string>

namespace {

const char* const kEventTexts[] = {"kind",    "etag",    "id",          "status",   "htmlLink", "created",
                                   "updated", "summary", "description", "location", "iCalUID"};
const char* const kPeople[] = {"creator", "organizer"};
const char* const kPersonTexts[] = {"email", "displayName"};
const char* const kTimes[] = {"start", "end"};
const char* const kTimeTexts[] = {"dateTime", "timeZone"};
const char* const kPrivate[] = {"X-CORVANESOFT-ITEMTYPE", "X-CORVANESOFT-TAGS"};

std::string MakePage(int events)
{
    std::string page =
        R"({"kind":"calendar#events","etag":"\"p3\"","summary":"Work","updated":"2024-05-01T10:00:00.000Z",)"
        R"("timeZone":"Europe/Berlin","accessRole":"owner","nextSyncToken":"CPDAlvWDx70CEPDAlvWDx70CGAU=","items":[)";
    for (int i = 0; i < events; ++i) {
        std::string n = std::to_string(i);
        if (i)
            page += ',';
        page +=
            R"({"kind":"calendar#event","etag":"\"3181161784712000\"","id":"evt)" + n +
            R"(abcdefghijklmnop","status":"confirmed","htmlLink":"https://www.google.com/calendar/event?eid=ZXZ0)" + n +
            R"(","created":"2024-01-02T09:00:00.000Z","updated":"2024-01-03T09:30:00.000Z","summary":"Meeting number )" +
            n +
            R"( with the team","description":"Agenda:\n1. Review of the week\n2. Plans for the next sprint\n3. Questions and answers about the release \u00e9t\u00e9 )" +
            n +
            R"(","location":"Room 4.12, Main building","creator":{"email":"someone@example.com","displayName":"Some One"},)"
            R"("organizer":{"email":"someone@example.com","displayName":"Some One"},)"
            R"("start":{"dateTime":"2024-05-)" +
            std::to_string(1 + i % 28) +
            R"(T10:00:00+02:00","timeZone":"Europe/Berlin"},)"
            R"("end":{"dateTime":"2024-05-)" +
            std::to_string(1 + i % 28) +
            R"(T11:00:00+02:00","timeZone":"Europe/Berlin"},)"
            R"("recurrence":["RRULE:FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20241231T000000Z"],)"
            R"("iCalUID":"evt)" +
            n + R"(abcdefghijklmnop@google.com","sequence":)" + std::to_string(i % 7) +
            R"(,"reminders":{"useDefault":true},)"
            R"("extendedProperties":{"private":{"X-CORVANESOFT-ITEMTYPE":"Business","X-CORVANESOFT-TAGS":"a,b,c"}}})";
    }
    page += "]}";
    return page;
}

const std::string& Page()
{
    static const std::string page = MakePage(2500);
    return page;
}

size_t RewriteThroughClasses(const std::string& text)
{
    CParserJSON parser;
    JsonHandle root = nullptr;
    if (!parser.Parse(text.c_str(), &root))
        return 0;
    CWriterJSON writer;
    writer.StartArray();
    JsonHandle items = CParserJSON::GetSubObject(root, "items");
    const uint32_t count = CParserJSON::GetArraySize(items);
    for (uint32_t i = 0; i < count; ++i) {
        JsonHandle e = CParserJSON::GetArrayObject(items, i);
        writer.StartObject();
        for (const char* name : kEventTexts) {
            JsonHandle v = CParserJSON::GetSubObject(e, name);
            if (const char* s = CParserJSON::GetStringA(v)) {
                writer.Name(name);
                writer.String(s, CParserJSON::GetStringLength(v));
            }
        }
        for (const char* group : kPeople) {
            JsonHandle o = CParserJSON::GetSubObject(e, group);
            writer.Name(group);
            writer.StartObject();
            for (const char* name : kPersonTexts) {
                writer.Name(name);
                writer.String(CParserJSON::GetStringA(o, name));
            }
            writer.EndObject();
        }
        for (const char* group : kTimes) {
            JsonHandle o = CParserJSON::GetSubObject(e, group);
            writer.Name(group);
            writer.StartObject();
            for (const char* name : kTimeTexts) {
                writer.Name(name);
                writer.String(CParserJSON::GetStringA(o, name));
            }
            writer.EndObject();
        }
        JsonHandle rec = CParserJSON::GetSubObject(e, "recurrence");
        writer.Name("recurrence");
        writer.StartArray();
        for (uint32_t r = 0; r < CParserJSON::GetArraySize(rec); ++r)
            writer.String(CParserJSON::GetStringA(CParserJSON::GetArrayObject(rec, r)));
        writer.EndArray();
        writer.Name("sequence");
        writer.Int(CParserJSON::GetInt(e, "sequence", 0));
        writer.Name("reminders");
        writer.StartObject();
        writer.Name("useDefault");
        writer.Bool(CParserJSON::GetBool(CParserJSON::GetSubObject(e, "reminders"), "useDefault", 0) != 0);
        writer.EndObject();
        JsonHandle priv = CParserJSON::GetSubObject(CParserJSON::GetSubObject(e, "extendedProperties"), "private");
        writer.Name("extendedProperties");
        writer.StartObject();
        writer.Name("private");
        writer.StartObject();
        for (const char* name : kPrivate) {
            writer.Name(name);
            writer.String(CParserJSON::GetStringA(priv, name));
        }
        writer.EndObject();
        writer.EndObject();
        writer.EndObject();
    }
    writer.EndArray();
    const char* out = writer.GetResultString();
    return out ? std::char_traits<char>::length(out) : 0;
}

size_t RewriteDirectly(const std::string& text)
{
    using rapidjson::Value;
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    if (doc.HasParseError() || !doc.IsObject())
        return 0;
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    auto text_of = [](const Value& o, const char* name) -> const Value* {
        if (!o.IsObject())
            return nullptr;
        auto it = o.FindMember(name);
        return it != o.MemberEnd() && it->value.IsString() ? &it->value : nullptr;
    };
    auto member = [](const Value& o, const char* name) -> const Value& {
        static const Value none;
        if (!o.IsObject())
            return none;
        auto it = o.FindMember(name);
        return it != o.MemberEnd() ? it->value : none;
    };
    auto put = [&](const Value* v) {
        if (v)
            writer.String(v->GetString(), v->GetStringLength());
        else
            writer.String("");
    };
    writer.StartArray();
    const Value& items = member(doc, "items");
    for (rapidjson::SizeType i = 0; items.IsArray() && i < items.Size(); ++i) {
        const Value& e = items[i];
        writer.StartObject();
        for (const char* name : kEventTexts) {
            if (const Value* s = text_of(e, name)) {
                writer.Key(name);
                put(s);
            }
        }
        for (const char* group : kPeople) {
            writer.Key(group);
            writer.StartObject();
            for (const char* name : kPersonTexts) {
                writer.Key(name);
                put(text_of(member(e, group), name));
            }
            writer.EndObject();
        }
        for (const char* group : kTimes) {
            writer.Key(group);
            writer.StartObject();
            for (const char* name : kTimeTexts) {
                writer.Key(name);
                put(text_of(member(e, group), name));
            }
            writer.EndObject();
        }
        const Value& rec = member(e, "recurrence");
        writer.Key("recurrence");
        writer.StartArray();
        for (rapidjson::SizeType r = 0; rec.IsArray() && r < rec.Size(); ++r)
            put(rec[r].IsString() ? &rec[r] : nullptr);
        writer.EndArray();
        writer.Key("sequence");
        const Value& seq = member(e, "sequence");
        writer.Int(seq.IsInt() ? seq.GetInt() : 0);
        writer.Key("reminders");
        writer.StartObject();
        writer.Key("useDefault");
        const Value& useDefault = member(member(e, "reminders"), "useDefault");
        writer.Bool(useDefault.IsTrue());
        writer.EndObject();
        const Value& priv = member(member(e, "extendedProperties"), "private");
        writer.Key("extendedProperties");
        writer.StartObject();
        writer.Key("private");
        writer.StartObject();
        for (const char* name : kPrivate) {
            writer.Key(name);
            put(text_of(priv, name));
        }
        writer.EndObject();
        writer.EndObject();
        writer.EndObject();
    }
    writer.EndArray();
    return buffer.GetSize();
}

void BM_ParseRewrite_Classes(benchmark::State& state)
{
    const std::string& page = Page();
    size_t out = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(out = RewriteThroughClasses(page));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["out_bytes"] = static_cast<double>(out);
}

void BM_ParseRewrite_RapidJsonFloor(benchmark::State& state)
{
    const std::string& page = Page();
    size_t out = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(out = RewriteDirectly(page));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["out_bytes"] = static_cast<double>(out);
}

BENCHMARK(BM_ParseRewrite_Classes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRewrite_RapidJsonFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// A desktop edit of one occurrence of a series changes on Google only what the
// user changed: whole runs through `qmtr-host sync` in which occurrences of a
// series made on Google, most of them changed there first, are each edited
// once in the data file; Google's occurrence then holds the edit and, of every
// other member, what it held before, in its own form.

#include "worker/HostRunFixture.h"
#include "worker/SeriesSides.h"

#include "StandinUtil.h"
#include "calendar/EventInstance.h"
#include "calendar/EventObj.h"
#include "calendar/StorageMan.h"
#include "common/TestEnv.h"
#include "framework/ResultCodes.h"
#include "framework/SupportTime.h"
#include "standins/host/DataFileList.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <map>

using qmtr::test::Lines;

namespace {

// A weekly meeting at 9:00 in New York from Monday 2030-01-07, far ahead in
// winter, so that New York is five hours behind UTC (the computer's zone) on
// every occurrence.
constexpr int kMeetingOccurrences = 9;
const std::string kMeetingSeries = R"({"summary":"Weekly meeting","location":"Room 1",)"
                                   R"("start":{"dateTime":"2030-01-07T14:00:00Z","timeZone":"America/New_York"},)"
                                   R"("end":{"dateTime":"2030-01-07T15:00:00Z","timeZone":"America/New_York"},)"
                                   R"("recurrence":["RRULE:FREQ=WEEKLY;COUNT=9"]})";

std::string MemberText(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

class HostOccurrenceEditRun : public qmtr::test::HostRunFixture {
public:
    HostOccurrenceEditRun() : HostRunFixture(qmtr::test::kEventsRun) {}

    // Google's id of the occurrence of that day ("YYYYMMDD"), at 14:00 UTC.
    std::string OccurrenceId(const std::string& day) const { return seriesId + "_" + day + "T140000Z"; }
    // Google's occurrence of that day given these members, as the user changes it on Google.
    void ChangeOnGoogle(const std::string& day, const std::string& members)
    {
        rapidjson::Document doc;
        doc.Parse(standin_.GetEvent(kCalendarId, OccurrenceId(day)).c_str());
        rapidjson::Document change;
        change.Parse(members.c_str());
        ASSERT_FALSE(doc.HasParseError() || change.HasParseError()) << day << " " << members;
        for (auto& member : change.GetObject()) {
            doc.RemoveMember(member.name.GetString());
            doc.AddMember(rapidjson::Value(member.name, doc.GetAllocator()),
                          rapidjson::Value(member.value, doc.GetAllocator()), doc.GetAllocator());
        }
        doc.RemoveMember("updated");
        std::string error;
        EXPECT_EQ(standin_.PutEvent(kCalendarId, MemberText(doc), &error), OccurrenceId(day)) << error;
    }
    // A member of Google's occurrence of that day as JSON text; "" when it has none.
    std::string GoogleMember(const std::string& day, const char* name) const
    {
        rapidjson::Document doc;
        doc.Parse(standin_.GetEvent(kCalendarId, OccurrenceId(day)).c_str());
        return doc.HasParseError() || !doc.HasMember(name) ? "" : MemberText(doc[name]);
    }

    // The series made on Google and bound by a first run.
    void BindSeries(const std::vector<std::pair<const char*, std::string>>& changedOnGoogle)
    {
        std::string error;
        seriesId = standin_.PutEvent(kCalendarId, kMeetingSeries, &error);
        ASSERT_FALSE(seriesId.empty()) << error;
        for (const auto& [day, members] : changedOnGoogle)
            ChangeOnGoogle(day, members);
        const auto run = Sync();
        ASSERT_EQ(run.status, 0) << run.out;
        const auto local = LocalList();
        ASSERT_EQ(local.size(), 1u);
        localId = local[0].first;
    }
    // The requests of the last run that read an occurrence.
    size_t OccurrenceReads() const
    {
        size_t reads = 0;
        for (const auto& request : standin_.Requests())
            reads += request.method == "GET" && request.path.find("/events/" + seriesId + "_") != std::string::npos;
        return reads;
    }

    std::string seriesId;

protected:
    std::string AddFirstItem(bool) override { return ""; }
    std::vector<std::string> GoogleIds() const override { return standin_.EventIds(kCalendarId); }
    Lines GoogleSide() const override
    {
        return qmtr::test::GoogleOccurrences(standin_, kCalendarId, kMeetingOccurrences);
    }
};

// An occurrence of the series ("YYYYMMDD"), the members Google's copy of it
// is given first ("" none: it is the series' own), the user's edit of it in
// the data file, and one member of Google's occurrence after the run: as JSON
// text, or "" when Google holds it as before.
struct OccurrenceCase {
    const char* name;
    const char* day;
    std::string google;
    void (*edit)(CEventObj& series, CEventInstance& occurrence);
    const char* member;
    std::string expected;
};

void RenameOccurrence(CEventObj&, CEventInstance& occurrence) { occurrence.SetSubject(1, u"Renamed meeting"); }

// Longer than the data file holds (255 characters of a title, 250 of a
// place); the place has an emoji across the limit.
const std::string kLongOccurrenceTitle(300, 't');
const std::string kLongOccurrencePlace = std::string(249, 'l') + "\xF0\x9F\x8E\x89" + std::string(50, 'l');
const std::string kMeetingInTokyo = R"("start":{"dateTime":"2030-02-04T23:00:00+09:00","timeZone":"Asia/Tokyo"},)"
                                    R"("end":{"dateTime":"2030-02-05T00:00:00+09:00","timeZone":"Asia/Tokyo"})";

// clang-format off
const OccurrenceCase kOccurrenceCases[] = {
    // the series' own occurrence keeps the series' zone
    {"Plain renamed", "20300114", "", RenameOccurrence, "start", ""},
    // texts longer than the data file holds
    {"Long place renamed", "20300121", R"({"location":")" + kLongOccurrencePlace + R"("})", RenameOccurrence, "location", ""},
    {"Long title given a place", "20300128", R"({"summary":")" + kLongOccurrenceTitle + R"("})",
     [](CEventObj&, CEventInstance& o) { o.SetLocation(1, u"Room 2"); }, "summary", ""},
    // an occurrence Google holds in another zone than its series' keeps it, and a move is expressed in it
    {"Tokyo renamed", "20300204", "{" + kMeetingInTokyo + "}", RenameOccurrence, "start", ""},
    {"Tokyo moved", "20300211",
     R"({"start":{"dateTime":"2030-02-11T23:00:00+09:00","timeZone":"Asia/Tokyo"},)"
     R"("end":{"dateTime":"2030-02-12T00:00:00+09:00","timeZone":"Asia/Tokyo"}})",
     [](CEventObj&, CEventInstance& o) { o.SetStart(o.GetStart() + COleDateTimeSpan(0, 2, 0, 0)); }, "start",
     R"({"dateTime":"2030-02-12T01:00:00+09:00","timeZone":"Asia/Tokyo"})"},
    // Google's timed midnight to midnight, which the data file shows as a whole day, stays timed
    {"Whole day renamed", "20300218",
     R"({"start":{"dateTime":"2030-02-18T00:00:00Z","timeZone":"UTC"},)"
     R"("end":{"dateTime":"2030-02-19T00:00:00Z","timeZone":"UTC"}})", RenameOccurrence, "start", ""},
    // a description goes as the user has it, and only when the user changed it
    {"Notes renamed", "20300225", R"({"description":"a\nb"})", RenameOccurrence, "description", ""},
    {"Notes edited", "20300304", R"({"description":"a\nb"})",
     [](CEventObj&, CEventInstance& o) { o.SetDescription(1, u"a\nb\nc", 1); }, "description", R"("a\nb\nc")"},
    // a skip stays a skip
    {"Skipped", "20300107", "", [](CEventObj& series, CEventInstance& o) { series.DeleteOccurrence(o.GetDate()); },
     "status", R"("cancelled")"},
};
// clang-format on

class EditedOccurrences : public HostOccurrenceEditRun, public ::testing::WithParamInterface<bool> {};

// One run sends every edit, comparing each occurrence with Google's copy the
// run loaded (a full run) or read before its patch; a full run and a further
// run then change nothing.
TEST_P(EditedOccurrences, ChangeOnGoogleOnlyWhatTheUserChanged)
{
    const bool fullRun = GetParam();
    std::vector<std::pair<const char*, std::string>> changedOnGoogle;
    for (const OccurrenceCase& c : kOccurrenceCases)
        if (!c.google.empty())
            changedOnGoogle.emplace_back(c.day, c.google);
    BindSeries(changedOnGoogle);
    if (HasFatalFailure())
        return;
    std::map<std::string, std::string> before;
    for (const OccurrenceCase& c : kOccurrenceCases)
        before[c.name] = GoogleMember(c.day, c.member);

    NextSecond();
    for (const OccurrenceCase& c : kOccurrenceCases)
        EditOccurrence(c.day, c.edit);
    if (fullRun)
        Setting("SAA", "1");
    standin_.ClearRequests();
    auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    for (const OccurrenceCase& c : kOccurrenceCases)
        EXPECT_EQ(GoogleMember(c.day, c.member), c.expected.empty() ? before[c.name] : c.expected) << c.name;
    // Google's copy of an occurrence is read before its patch, unless the run loaded it
    EXPECT_EQ(OccurrenceReads(), fullRun ? 1u : std::size(kOccurrenceCases) - 1);

    // read back whole, Google's occurrences are the data file's
    const Lines localSide = LocalSide();
    const Lines googleSide = GoogleSide();
    Setting("SAA", "1");
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    const qmtr::test::RunSummary unchanged{{0, 0, 0}, {0, 0, 0}};
    ExpectSummary(LastSummary(), unchanged);
    ExpectSettled(localSide, googleSide, unchanged, "");
}

INSTANTIATE_TEST_SUITE_P(Occurrences, EditedOccurrences, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "InAFullRun" : "InARunOfChanges";
                         });

}  // namespace

namespace {

// Google's copy of an edited occurrence cannot be read: the run says Google
// is unavailable and sends nothing over Google's occurrence, and the next run
// sends the edit, as a change of the user's it is.
TEST_F(HostOccurrenceEditRun, AnOccurrenceWhoseCopyCannotBeReadWaitsForTheNextRun)
{
    BindSeries({{"20300121", R"({"location":")" + kLongOccurrencePlace + R"("})"}});
    if (HasFatalFailure())
        return;
    const std::string place = GoogleMember("20300121", "location");
    NextSecond();
    EditOccurrence("20300121", RenameOccurrence);
    // the retries' waits in a millisecond
    const qmtr::test::ScopedEnv shortWaits("QMTR_TEST_SHORT_WAITS", "1");
    standin::Fault unavailable;
    unavailable.method = "GET";
    unavailable.path = std::string("/calendar/v3/calendars/") + kCalendarId + "/events/" + OccurrenceId("20300121");
    unavailable.status = 503;
    unavailable.reason = "backendError";
    unavailable.count = 1000;
    standin_.AddFault(unavailable);
    auto run = Sync();
    EXPECT_NE(run.out.find(qmtr::test::ResultLine(E_SERVICE_UNAVAILABLE)), std::string::npos) << run.out;
    EXPECT_EQ(GoogleMember("20300121", "summary"), R"("Weekly meeting")");

    standin_.ClearFaults();
    standin_.ClearRequests();
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(OccurrenceReads(), 1u);
    EXPECT_EQ(GoogleMember("20300121", "summary"), R"("Renamed meeting")");
    EXPECT_EQ(GoogleMember("20300121", "location"), place);
    ExpectSettled(LocalSide(), GoogleSide(), {{0, 0, 0}, {0, 0, 0}}, "");
}

}  // namespace

namespace {

// A series renamed on the desktop sends its occurrences again, as Google may
// have reset them: each names only what it holds otherwise than Google's, so
// an occurrence keeps Google's longer place and its own zone.
TEST_F(HostOccurrenceEditRun, ASeriesRenamedKeepsItsOccurrencesAsGoogleHoldsThem)
{
    BindSeries(
        {{"20300121", R"({"location":")" + kLongOccurrencePlace + R"("})"}, {"20300204", "{" + kMeetingInTokyo + "}"}});
    if (HasFatalFailure())
        return;
    const std::string place = GoogleMember("20300121", "location");
    const std::string tokyo = GoogleMember("20300204", "start");
    NextSecond();
    ASSERT_EQ(Host({"edit", DataFilePath(), localId, "--subject", "Team meeting"}).status, 0);
    auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char* day : {"20300121", "20300204"})
        EXPECT_EQ(GoogleMember(day, "summary"), R"("Team meeting")") << day;
    EXPECT_EQ(GoogleMember("20300121", "location"), place);
    EXPECT_EQ(GoogleMember("20300204", "start"), tokyo);
    ExpectSettled(LocalSide(), GoogleSide(), {{0, 0, 0}, {0, 0, 0}}, "");
}

}  // namespace

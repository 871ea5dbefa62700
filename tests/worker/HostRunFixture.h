#pragma once

// Whole runs as the host makes them: `qmtr-host sync` over a real data file
// against the Google stand-in, each host command that loads the libraries a
// process of its own. The fixture binds the file to the stand-in and reads one
// kind's items on both sides and the summary lines of its runs.

#include "GoogleStandin.h"
#include "common/ProcessRunner.h"
#include "worker/WorkerFixture.h"

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class CEventInstance;
class CEventObj;

namespace qmtr::test {

// The counts of one run's summary lines: Google added, updated, deleted, then
// the data file's; -1 where the run leaves the line out.
struct RunSummary {
    int google[3] = {-1, -1, -1};
    int local[3] = {-1, -1, -1};
};

// A host command that needs no product library (a data-file command, connect),
// run in this process by the host's own code: the status and output the process would give.
ProcessRun HostCommandHere(const std::vector<std::string>& arguments);

// The line `qmtr-host sync` prints for a run that ended with code: the code and the user's text.
std::string ResultLine(HRESULT code);

// A day from today in UTC, "YYYY-MM-DD".
std::string DayFromToday(int days);

// The instant of a wall time ("hh:mm") on a day ("YYYY-MM-DD") in a zone, by
// the C library's rules of that zone: "YYYY-MM-DDThh:mmZ".
std::string WallInstant(const char* zone, const std::string& day, const char* wall);

// What sets one kind's runs apart.
struct HostRunKind {
    const char* runLine;      // the line that opens a run of the kind
    const char* googleLabel;  // "<label>: Added: ..." the summary line of each side
    const char* localLabel;
    const char* listMember;      // the member of `qmtr-host list --json` that holds the kind's items
    const char* changedFlag;     // how the host says the kind changed
    const char* requestPath;     // the path of the kind's requests ("" every request)
    const char* fullRunSetting;  // the data file's setting that asks for a full run
};

// The two kinds.
inline constexpr HostRunKind kEventsRun = {
    "Synchronize events", "Google Calendar", "Desktop Calendar", "events", "--events-changed", "", "SAA"};
inline constexpr HostRunKind kTasksRun = {
    "Synchronize tasks", "Google Tasks", "Desktop Tasks", "tasks", "--tasks-changed", "/tasks/", "SAT"};

// One scenario of a kind's runs, Run being the kind's fixture: one item bound on
// both sides, a change, and both sides and the summary after the next run.
template <class Run>
struct HostScenario {
    const char* name;
    // Settings of the data file ("" none): direction and conflict rule from the
    // first run on, the full-run request for the run after the change.
    const char* direction;
    const char* conflicts;
    const char* fullRequest;
    void (*change)(Run&);
    std::vector<std::string> local;
    std::vector<std::string> google;
    RunSummary summary;
};

template <class Run>
void PrintTo(const HostScenario<Run>& scenario, std::ostream* out)
{
    *out << scenario.name;
}

// A clock set wrong for a while: the host's apart from Google's (the true
// time), and whether the run before the user's edit is made while it is
// (Google refuses a run whose clock is more than ten minutes off).
struct ClockApartCase {
    const char* name;
    int64_t apartMs;
    bool runWhileApart;
};

inline void PrintTo(const ClockApartCase& c, std::ostream* out) { *out << c.name; }

// A day, three hours and nine minutes behind, and nine minutes ahead.
inline constexpr ClockApartCase kClockApartCases[] = {
    {"ADayBehind", -86400 * 1000LL, false},
    {"ThreeHoursBehind", -3 * 3600 * 1000LL, false},
    {"NineMinutesBehind", -9 * 60 * 1000LL, false},
    {"NineMinutesAhead", 9 * 60 * 1000LL, true},
};

// Names each instance of a parameterized scenario test by its scenario.
struct ScenarioName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const
    {
        return info.param.name;
    }
};

class HostRunFixture : public WorkerFixture {
public:
    explicit HostRunFixture(const HostRunKind& kind) : kind_(kind) {}

    ProcessRun Host(const std::vector<std::string>& arguments);
    // A setting of the data file, and one of every data file, each written as
    // `qmtr-host setting` writes it, in this process.
    void Setting(const std::string& name, const std::string& value);
    void GlobalSetting(const std::string& name, const std::string& value);
    void EditLocal(const std::string& subject);
    // The user keeps private items from Google ("Private" 0), then marks the
    // bound item private and renames it.
    void EditLocalPrivately(const std::string& subject);
    void DeleteLocal();
    // The user edits the occurrence of that day ("YYYYMMDD") of the series localId in the host.
    void EditOccurrence(const std::string& day, void (*edit)(CEventObj& series, CEventInstance& occurrence));
    // A run; changed says whether the host reports local changes of the kind.
    ProcessRun Sync(bool changed = true);
    // A run that must end in success.
    ProcessRun SyncOk();
    // A run held at the first request that stall matches (made a stall) while
    // meanwhile runs, then let go; what the run printed.
    ProcessRun SyncHeldWhile(standin::Fault stall, const std::function<void()>& meanwhile);
    // An event (or series, or exception) made "as the user on Google"; its id.
    std::string PutGoogle(const std::string& json);
    // A half-hour event made on Google at an instant ("YYYY-MM-DDThh:mmZ"); its id.
    std::string AddGoogle(const std::string& subject, const std::string& instant,
                          const std::string& calendarId = kCalendarId);
    // An event made in the host from a wall-clock start to an end ("YYYY-MM-DDThh:mm"); its record id.
    std::string AddLocalEvent(const std::string& subject, const std::string& start, const std::string& end);
    // The data file's record id of the item of the kind with that subject.
    std::string LocalIdOf(const std::string& subject);
    // Each event of the data file as "subject instant location": the instant
    // its wall-clock start stands for in the computer's zone now (a date
    // alone for an all-day event).
    std::vector<std::string> LocalInstants();
    // The same of the calendar's events on Google.
    std::vector<std::string> GoogleInstants(const std::string& calendarId = kCalendarId) const;
    // The host's clock and Google's count whole seconds apart for "newer wins"
    // (both move on, as far apart as they were).
    void NextSecond();

    // The bytes of the data file's header block 2 that the host keeps (all
    // but the two sync times, bytes 8 to 23): FillHostBytes writes them as a
    // host might, with texts that name zones among them; HostBytes reads them.
    void FillHostBytes();
    std::vector<uint8_t> HostBytes();
    static std::vector<uint8_t> HostPattern();
    // The host's clock and Google's so many days on.
    void LetDaysPass(int days);
    // The host's clock and Google's at that UTC time (RFC 3339), running on from there.
    void ClocksAt(const std::string& utc);
    // The host's clock at the start of a second two days on, running on from
    // there, and Google's so many milliseconds ahead of it.
    void ClocksAtASecondsStart(int64_t googleAheadMs);
    // The host's clock so many milliseconds apart from Google's, which runs
    // on as it did: set wrong, or (0) right again.
    void SetHostClockApart(int64_t milliseconds);
    // The user's edit made while the host's clock is apart as the case says,
    // so that the edit is stamped before the last run's time; the clock is
    // right again afterwards.
    void EditWhileClockApart(const ClockApartCase& apart, const std::function<void()>& edit);

    // The scenario's run ends as it says, and a further run changes nothing.
    template <class Run>
    void ExpectScenario(const HostScenario<Run>& scenario)
    {
        BindOneItem(scenario.direction, scenario.conflicts);
        if (HasFatalFailure())
            return;
        if (*scenario.fullRequest)
            Setting(kind_.fullRunSetting, scenario.fullRequest);
        // the run wrote the item's sync key this second; a later edit must count
        NextSecond();
        scenario.change(static_cast<Run&>(*this));
        ExpectRunAfterChange(scenario.direction, scenario.local, scenario.google, scenario.summary);
    }

    // The bound item on both sides.
    std::string localId;
    std::string googleId;

protected:
    void SetUp() override;
    // What `qmtr-host connect` binds besides the data file.
    virtual std::vector<std::string> ConnectArguments() const;
    // Adds the item a scenario starts from, on Google or in the data file; its text on both sides.
    virtual std::string AddFirstItem(bool onGoogle) = 0;
    // Google's ids of the kind's items, deleted ones included.
    virtual std::vector<std::string> GoogleIds() const = 0;

    // The data file as `qmtr-host list --json` shows it (each series with its
    // first so many occurrences), read by the host's own code in this process.
    std::string LocalJson(int occurrences = 0);
    // The data file's items of the kind: record id and subject, " (done)" after a completed one's.
    std::vector<std::pair<std::string, std::string>> LocalList();
    // Both sides as sorted texts: the data file's as LocalList gives them, Google's each kind its own way.
    std::vector<std::string> LocalSide();
    virtual std::vector<std::string> GoogleSide() const = 0;
    // The summaries of the calendar's events Google has not cancelled, sorted.
    std::vector<std::string> GoogleEventSummaries() const;

    // The summary lines of the latest run of the kind (or of another kind run by the same calls) in the log.
    RunSummary LastSummary() const { return LastSummary(kind_); }
    RunSummary LastSummary(const HostRunKind& kind) const;
    // The lines of the latest run's summary that name single items.
    std::vector<std::string> NoteLines() const;
    void ExpectSummary(const RunSummary& actual, const RunSummary& expected) const;
    // Zero for every line the summary has.
    static RunSummary Unchanged(const RunSummary& summary);
    std::string StateFilePath() const;
    // Takes the stream of that name out of the sync state, as a state written before it.
    void DropStateStream(const char* name) const;

    // A further run leaves both sides as they are with the unchanged summary, and
    // a run the host reports as without changes sends one probe (none when only
    // the data file's changes go to Google) and writes nothing.
    void ExpectSettled(const std::vector<std::string>& local, const std::vector<std::string>& google,
                       const RunSummary& unchanged, const std::string& direction);

    standin::GoogleStandin standin_;

private:
    // Binds one item by a first run, with the direction and conflict rule set first.
    void BindOneItem(const std::string& direction, const std::string& conflicts);
    void ExpectRunAfterChange(const std::string& direction, const std::vector<std::string>& local,
                              const std::vector<std::string>& google, const RunSummary& summary);

    HostRunKind kind_;
    int64_t hostClockApart_ = 0;
};

}  // namespace qmtr::test

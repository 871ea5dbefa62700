#pragma once

// Whole synchronization runs of one kind (events or tasks) against the Google
// stand-in: a seed of items on both sides made equal by a first run, changes
// on both sides, and the check that both sides hold exactly what the user expects.

#include "GoogleStandin.h"
#include "common/ProcessRunner.h"
#include "worker/WorkerFixture.h"

#include <sys/types.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace qmtr::test {

enum class Kind { Events, Tasks };
const char* KindName(Kind kind);
inline void PrintTo(Kind kind, std::ostream* out) { *out << KindName(kind); }

// The requests of the clean run that follows ChangeBothSides (with the sync time
// passed), of each kind: in all, and those of one method ("" every request).
// The walks over a run's requests take their positions from it; a test holds
// it to what the run sends.
int ChangedRunRequests(Kind kind, const std::string& method = "");

// Whether a request of that method changes something on Google.
inline bool IsWrite(const std::string& method)
{
    return method == "PUT" || method == "PATCH" || method == "POST" || method == "DELETE";
}

class E2eFixture : public WorkerFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Subjects and how often each is there; a completed task's ends in " (done)".
    using Subjects = std::map<std::string, int>;

    // The kind the runs synchronize, the other left out; before Seed.
    void UseKind(Kind kind);

    // Items on both sides, made equal by a clean first run: events timed,
    // all-day and a series with a skipped occurrence on each side; tasks plain.
    void Seed();
    // A clean run whose requests all go over one kept-alive connection.
    void RunOnOneConnection();
    // Lets the last run's sync time, taken a second before it loaded, lie
    // well behind the changes that follow, so they plainly count as new.
    void WaitPastSyncTime();
    // On each side one item renamed, one deleted and one added; one task completed.
    void ChangeBothSides();
    // What both sides hold after ChangeBothSides once a run went through.
    Subjects Expected() const;

    Subjects LocalSubjects();
    Subjects GoogleSubjects() const;
    // The data file's heap walk and every item read.
    void ExpectDataFileSound();
    // Both sides hold exactly the expected subjects, each once.
    void ExpectConverged(const Subjects& expected);

    // Items of the kind; a task is due on the day and leaves the rest out.
    void AddLocal(const std::string& subject, int dayOffset, int hour, int minutes = 60, int dailyCount = 0);
    void RenameLocal(const std::string& from, const std::string& to);
    void DeleteLocal(const std::string& subject);
    void CompleteLocal(const std::string& subject);
    void AddGoogle(const std::string& subject, int dayOffset, int hour);
    void RenameGoogle(const std::string& from, const std::string& to);
    void DeleteGoogle(const std::string& subject);
    void CompleteGoogle(const std::string& subject);
    std::string GoogleId(const std::string& subject) const;

    // A day relative to today (UTC) as YYYY-MM-DD.
    static std::string DayText(int dayOffset);

    // The run as the host stand-in makes it, a process of its own (the data
    // file is closed here while it runs).
    int HostSync();
    // The host's arguments of that run.
    std::vector<std::string> HostSyncArguments() const;
    // The same run started and left running; its output goes nowhere. -1 when it did not start.
    pid_t StartHostSync();
    // The host's run with the environment variables set while it runs (the
    // worker's test seams the host passes on).
    ProcessRun HostSyncWith(const std::vector<std::pair<std::string, std::string>>& variables);
    // The rest of the line the host reported after "what " ("" when it did not, as when it was killed).
    static std::string ReportedLine(const ProcessRun& run, const std::string& what);
    // Its first word.
    static std::string Reported(const ProcessRun& run, const std::string& what);
    // A clean run takes both sides to the expected items, and a further run changes nothing on either side.
    void ExpectTheNextRunsConverge(const Subjects& expected);

    standin::GoogleStandin standin_;
    Kind kind_ = Kind::Events;
};

}  // namespace qmtr::test

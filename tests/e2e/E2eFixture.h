#pragma once

// Whole synchronization runs of the events against the Google stand-in: a seed
// of events on both sides made equal by a first run, changes on both sides,
// and the check that both sides hold exactly what the user expects.

#include "GoogleStandin.h"
#include "worker/WorkerFixture.h"

#include <map>
#include <string>
#include <vector>

namespace qmtr::test {

class E2eFixture : public WorkerFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Subjects and how often each is there.
    using Subjects = std::map<std::string, int>;

    // Events on both sides (timed, all-day, a series with a skipped occurrence
    // on each), made equal by a clean first run.
    void Seed();
    // A local change counts once its whole-second stamp lies past the last
    // run's sync time, which is the run's end plus a second.
    static void WaitPastSyncTime();
    // On each side one event renamed, one deleted and one added.
    void ChangeBothSides();
    // What both sides hold after ChangeBothSides once a run went through.
    static Subjects Expected();

    Subjects LocalSubjects();
    Subjects GoogleSubjects() const;
    // The data file's heap walk and every item read.
    void ExpectDataFileSound();
    // Both sides hold exactly the expected subjects, each once.
    void ExpectConverged(const Subjects& expected);

    void AddLocal(const std::string& subject, int dayOffset, int hour, int minutes = 60, int dailyCount = 0);
    void RenameLocal(const std::string& from, const std::string& to);
    void DeleteLocal(const std::string& subject);
    void AddGoogle(const std::string& subject, int dayOffset, int hour);
    void RenameGoogle(const std::string& from, const std::string& to);
    void DeleteGoogle(const std::string& subject);
    std::string GoogleId(const std::string& subject) const;

    // A day relative to today (UTC) as YYYY-MM-DD.
    static std::string DayText(int dayOffset);

    // The run as the host stand-in makes it, a process of its own (the data
    // file is closed here while it runs).
    int HostSync();

    standin::GoogleStandin standin_;
};

}  // namespace qmtr::test

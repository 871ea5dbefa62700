#pragma once

// Whole runs as the host makes them: `qmtr-host sync` over a real data file
// against the Google stand-in, each host command a process of its own. The
// fixture binds the file to the stand-in and reads one kind's items on both
// sides and the summary lines of its runs.

#include "GoogleStandin.h"
#include "common/ProcessRunner.h"
#include "worker/WorkerFixture.h"

#include <string>
#include <utility>
#include <vector>

namespace qmtr::test {

// The counts of one run's summary lines: Google added, updated, deleted, then
// the data file's; -1 where the run leaves the line out.
struct RunSummary {
    int google[3] = {-1, -1, -1};
    int local[3] = {-1, -1, -1};
};

// What sets one kind's runs apart.
struct HostRunKind {
    const char* runLine;      // the line that opens a run of the kind
    const char* googleLabel;  // "<label>: Added: ..." the summary line of each side
    const char* localLabel;
    const char* listMember;   // the member of `qmtr-host list --json` that holds the kind's items
    const char* changedFlag;  // how the host says the kind changed
    const char* requestPath;  // the path of the kind's requests ("" every request)
};

class HostRunFixture : public WorkerFixture {
public:
    explicit HostRunFixture(const HostRunKind& kind) : kind_(kind) {}

    ProcessRun Host(const std::vector<std::string>& arguments);
    // A setting of the data file.
    void Setting(const std::string& name, const std::string& value);
    void EditLocal(const std::string& subject);
    void DeleteLocal();
    // A run; changed says whether the host reports local changes of the kind.
    ProcessRun Sync(bool changed = true);
    // The host's clock and Google's count whole seconds apart for "newer wins".
    static void NextSecond();

    // The bound item on both sides.
    std::string localId;
    std::string googleId;

protected:
    void SetUp() override;
    // What `qmtr-host connect` binds besides the data file.
    virtual std::vector<std::string> ConnectArguments() const;

    // The data file's items of the kind: record id and subject, " (done)" after a completed one's.
    std::vector<std::pair<std::string, std::string>> LocalList();
    // Both sides as sorted texts: the data file's as LocalList gives them, Google's each kind its own way.
    std::vector<std::string> LocalSide();
    virtual std::vector<std::string> GoogleSide() const = 0;

    // The summary lines of the latest run of the kind in the log.
    RunSummary LastSummary() const;
    void ExpectSummary(const RunSummary& actual, const RunSummary& expected) const;
    // Zero for every line the summary has.
    static RunSummary Unchanged(const RunSummary& summary);
    std::string StateFilePath() const;

    // A further run leaves both sides as they are with the unchanged summary, and
    // a run the host reports as without changes sends one probe (none when only
    // the data file's changes go to Google) and writes nothing.
    void ExpectSettled(const std::vector<std::string>& local, const std::vector<std::string>& google,
                       const RunSummary& unchanged, const std::string& direction);

    standin::GoogleStandin standin_;

private:
    HostRunKind kind_;
};

}  // namespace qmtr::test

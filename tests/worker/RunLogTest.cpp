// The run's log as support reads it: the frames, the header, the summary, and
// no secret in any log of a run.

#include "GoogleStandin.h"
#include "framework/FileLocations.h"
#include "framework/ProductConstants.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "worker/WorkerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

using qmtr::test::kLogRow;
using qmtr::test::LogEntry;
using qmtr::test::WorkerFixture;

namespace {

// An empty subclass, so the tests below run under the RunLog name with every WorkerFixture helper.
class RunLog : public WorkerFixture {};

// The index of the first line with that text after from, or npos.
size_t Find(const std::vector<LogEntry>& lines, const std::string& text, size_t from = 0)
{
    // Compares whole lines for equality rather than searching for a substring, and starts at from
    // itself. So Find(lines, "GR-0", header) can only return header when that line is exactly
    // "GR-0".
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].text == text)
            return i;
    // std::string::npos serves as the not-found sentinel for a size_t index, and the callers
    // compare against it.
    return std::string::npos;
}

}  // namespace

TEST_F(RunLog, FramesHeaderAndSummary)
{
    Connect(kCalendarId, "");
    // Only the events kind is scripted with changes; the tasks kind keeps its default values. The
    // expected summary below shows Added: 2 on the Desktop Calendar row and zeros on the Google
    // row.
    QmtrScriptedKind events{};
    events.googleChanged = 1;
    events.localChanges = 2;
    Script(events, QmtrScriptedKind{});
    ASSERT_EQ(Run().code, 0);

    const auto lines = LogLines();
    const size_t started = Find(lines, "Google Calendar synchronization started");
    ASSERT_NE(started, std::string::npos);
    // The frame check reads started - 2, which would wrap around as an unsigned value if the start
    // line were among the first two lines.
    ASSERT_GE(started, 2u);
    EXPECT_EQ(lines[started - 2].text, "");  // the blank line before the frame
    EXPECT_EQ(lines[started - 1].text, kLogRow);
    EXPECT_EQ(lines[started + 1].text, kLogRow);
    for (size_t i = started - 2; i <= started + 1; ++i)
        EXPECT_EQ(lines[i].level, '-') << i;

    // Each search starts where the previous one matched, so the header must follow the start line
    // and the summary must follow the header.
    const size_t header = Find(lines, "Synchronize events [2-way]", started);
    ASSERT_NE(header, std::string::npos);
    const size_t summary = Find(lines, "GR-0", header);
    ASSERT_NE(summary, std::string::npos);
    const std::vector<std::string> expected = {
        "GR-0",
        "",
        "Google Calendar:   Added: 0    Updated: 0    Deleted: 0",
        "Desktop Calendar:  Added: 2    Updated: 0    Deleted: 0",
        "",
        "zero 1601-01-01T00:00:00.000Z",  // the data file's sync time as written
        kLogRow,
    };
    // Guards the loop below, which compares seven consecutive lines starting at the summary line.
    ASSERT_LE(summary + expected.size(), lines.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[summary + i].text, expected[i]) << i;
    // regex_match needs the whole line to match. The completion line here carries a dash after
    // "Google Calendar", unlike the one expected in the next test.
    const std::regex complete(R"(Google Calendar - synchronization complete \d\d/\d\d/\d\d \d\d:\d\d:\d\d)");
    EXPECT_TRUE(std::regex_match(lines[summary + expected.size()].text, complete))
        << lines[summary + expected.size()].text;
    EXPECT_EQ(lines[summary + expected.size() + 1].text, kLogRow);
}

TEST_F(RunLog, DisabledAndNotNeededKinds)
{
    Connect(kCalendarId, kTaskListId);
    QmtrScriptedKind notNeeded{};
    QmtrScriptedKind disabled{};
    disabled.rangeMode = 3;
    Script(notNeeded, disabled);
    ASSERT_EQ(Run(0, 0, 0).code, 0);

    const auto lines = LogLines();
    // The first "--" line is expected directly under the events header.
    const size_t none = Find(lines, "--");
    ASSERT_NE(none, std::string::npos);
    EXPECT_EQ(lines[none - 1].text, "Synchronize events [2-way]");
    const std::regex complete(R"(Google Calendar synchronization complete \d\d/\d\d/\d\d \d\d:\d\d:\d\d)");
    // Looks for the first frame row after that "--" line; the completion line must come right
    // after it.
    const size_t closing = Find(lines, kLogRow, none + 1);
    ASSERT_NE(closing, std::string::npos);
    EXPECT_TRUE(std::regex_match(lines[closing + 1].text, complete)) << lines[closing + 1].text;

    const size_t disabledLine = Find(lines, "Google Tasks synchronization disabled");
    ASSERT_NE(disabledLine, std::string::npos);
    EXPECT_EQ(lines[disabledLine - 1].text, kLogRow);
    EXPECT_EQ(lines[disabledLine + 1].text, kLogRow);
    // The tasks frame is expected to open right after a "--" line.
    EXPECT_EQ(lines[disabledLine - 2].text, "--");
}

TEST_F(RunLog, NoSecretInAnyLogOfADiagnosticRun)
{
    standin::GoogleStandin standin;
    ASSERT_TRUE(standin.Start());
    standin.AddTokens(kAccessToken, kRefreshToken);
    // Points the run's Google accounts URL, API host and OAuth client at the GoogleStandin,
    // through the install key.
    const WString install = GetSettingsKeyPath(GetProductString(PS_MAKER_NAME), GetProductKeyName(), u"Install");
    RegWriteString(GetInstallRootKey(), install, u"GoogleAccountsUrl", platform::ToUtf16(standin.BaseUrl()));
    RegWriteString(GetInstallRootKey(), install, u"GoogleApiHost", platform::ToUtf16(standin.HostPort()));
    RegWriteString(GetInstallRootKey(), install, u"OAuthClientId",
                   platform::ToUtf16(standin::GoogleStandin::kDefaultClientId));
    RegWriteString(GetInstallRootKey(), install, u"OAuthClientSecret",
                   platform::ToUtf16(standin::GoogleStandin::kDefaultClientSecret));
    WriteSetting(settings::GSSL, 0);
    WriteSetting(settings::GSDM, 1);
    standin.ExpireAccessTokens();  // the run refreshes its token, and stores the new one

    Connect(kCalendarId, kTaskListId);
    QmtrScriptedKind kind{};
    kind.googleChanged = 1;
    kind.connect = 1;
    Script(kind, kind);
    ASSERT_EQ(Run().code, 0);

    const std::string full = LogFileText();
    // A second log file. The next assertion requires it to contain calendar request paths, so the
    // requests were written there.
    const std::string http = qmtr::test::ReadWholeFile(platform::ToUtf8(GetLogFilePath(1)));
    ASSERT_NE(http.find("/calendar/v3/calendars/"), std::string::npos) << "the requests were traced";
    std::vector<std::string> secrets = {kAccessToken, kRefreshToken, standin::GoogleStandin::kDefaultClientSecret};
    // Adds every access token the GoogleStandin issued, including the one handed out by the
    // refresh.
    for (const auto& token : standin.IssuedAccessTokens())
        secrets.push_back(token);
    for (const auto& secret : secrets) {
        EXPECT_EQ(full.find(secret), std::string::npos) << secret;
        EXPECT_EQ(http.find(secret), std::string::npos) << secret;
    }
    // Nor does the refused access token travel to the token endpoint with the refresh.
    int refreshes = 0;
    // Each request to the token endpoint is counted and must arrive without an Authorization
    // header.
    for (const auto& request : standin.Requests()) {
        if (request.path == "/o/oauth2/token") {
            ++refreshes;
            EXPECT_FALSE(request.HasHeader("Authorization"));
        }
    }
    // Exactly one refresh is expected, because the access tokens were expired only once, before
    // the run.
    EXPECT_EQ(refreshes, 1);
}

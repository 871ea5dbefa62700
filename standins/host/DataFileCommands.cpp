#include "standins/host/DataFileCommands.h"

#include "calendar/EventInstance.h"
#include "calendar/EventObj.h"
#include "calendar/StorageMan.h"
#include "calendar/TaskObj.h"
#include "framework/RecurrenceDates.h"
#include "framework/ResultCodes.h"
#include "framework/SupportTime.h"
#include "framework/UserMessages.h"
#include "platform/Text.h"
#include "standins/host/DataFileList.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

namespace standin::host {

const char kDataFileCommandsUsage[] =
    "usage: qmtr-host create FILE [--password P]\n"
    "       qmtr-host add-event FILE --subject S --start YYYY-MM-DDThh:mm --end YYYY-MM-DDThh:mm\n"
    "                 [--all-day] [--location L] [--description D]\n"
    "                 [--repeat daily|weekly|monthly|monthly-last|yearly [--interval N] [--count N | --until "
    "YYYY-MM-DD]]\n"
    "                 [--skip YYYY-MM-DD]... [--change YYYY-MM-DD=SUBJECT]... [--password P]\n"
    "       qmtr-host add-task FILE --subject S [--due YYYY-MM-DD] [--completed] [--password P]\n"
    "       qmtr-host list FILE [--json [--occurrences N]] [--password P]\n"
    "       qmtr-host edit FILE ID [--subject S] [--description D] [--location L] [--no-reminder]\n"
    "                 [--reminders MINUTES[,MINUTES]...] [--start YYYY-MM-DDThh:mm --end YYYY-MM-DDThh:mm]\n"
    "                 [--skip YYYY-MM-DD]... [--complete | --uncomplete] [--due YYYY-MM-DD] [--private]\n"
    "                 [--password P]\n"
    "       qmtr-host delete FILE ID [--password P]\n"
    "       qmtr-host check FILE [--password P]\n"
    "       qmtr-host compact FILE [--password P]\n";

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kMaxRepeatCount = 999;
constexpr long kMaxReminderMinutes = 40320;

struct UsageError {
    std::string text;
};

struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::vector<std::string> skips;
    std::vector<std::string> changes;
    std::map<std::string, bool> flags;
};

// Options that take a value, and options that stand alone.
const char* const kValueOptions[] = {"--password",    "--subject", "--start",    "--end",         "--location",
                                     "--description", "--repeat",  "--interval", "--count",       "--until",
                                     "--skip",        "--due",     "--change",   "--occurrences", "--reminders"};
const char* const kFlagOptions[] = {"--all-day",    "--completed",   "--json",   "--complete",
                                    "--uncomplete", "--no-reminder", "--private"};

Args Parse(const std::vector<std::string>& arguments)
{
    Args args;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg.rfind("--", 0) != 0) {
            args.positional.push_back(arg);
            continue;
        }
        bool known = false;
        for (const char* name : kFlagOptions) {
            if (arg == name) {
                args.flags[arg] = true;
                known = true;
            }
        }
        for (const char* name : kValueOptions) {
            if (arg != name)
                continue;
            if (i + 1 >= arguments.size())
                throw UsageError{arg + " needs a value"};
            if (arg == "--skip")
                args.skips.push_back(arguments[++i]);
            else if (arg == "--change")
                args.changes.push_back(arguments[++i]);
            else
                args.values[arg] = arguments[++i];
            known = true;
        }
        if (!known)
            throw UsageError{"unknown option " + arg};
    }
    return args;
}

void Allow(const Args& args, std::initializer_list<const char*> allowed, size_t positional)
{
    auto ok = [&](const std::string& name) {
        for (const char* a : allowed)
            if (name == a)
                return true;
        return false;
    };
    for (const auto& [name, value] : args.values)
        if (!ok(name))
            throw UsageError{name + " does not belong to this command"};
    for (const auto& [name, value] : args.flags)
        if (!ok(name))
            throw UsageError{name + " does not belong to this command"};
    if (!args.skips.empty() && !ok("--skip"))
        throw UsageError{"--skip does not belong to this command"};
    if (!args.changes.empty() && !ok("--change"))
        throw UsageError{"--change does not belong to this command"};
    if (args.positional.size() != positional)
        throw UsageError{"wrong number of arguments"};
}

std::optional<std::string> Value(const Args& args, const char* name)
{
    auto it = args.values.find(name);
    return it == args.values.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// YYYY-MM-DD, or YYYY-MM-DDThh:mm when a time is allowed; local time.
COleDateTime ParseDate(const std::string& text, bool withTime, const char* what)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    char rest = 0;
    int n = 0;
    if (withTime && text.size() > 10)
        n = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%c", &y, &mo, &d, &h, &mi, &rest) == 5 ? 5 : 0;
    else
        n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &rest) == 3 ? 3 : 0;
    COleDateTime date;
    if (n == 0 || date.SetDateTime(y, mo, d, h, mi, 0) != 0 || date.GetStatus() != COleDateTime::valid)
        throw UsageError{std::string(what) + ": not a date: " + text};
    return date;
}

int ParseCount(const std::string& text, const char* what)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || value < 1 || value > kMaxRepeatCount)
        throw UsageError{std::string(what) + " must be a number from 1 to " + std::to_string(kMaxRepeatCount)};
    return static_cast<int>(value);
}

int Create(const Args& args, FILE* out)
{
    Allow(args, {"--password"}, 1);
    const std::string& path = args.positional[0];
    if (std::filesystem::exists(path))
        throw Failure{HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)};
    CDbManager db;
    const WString name = platform::ToUtf16(std::filesystem::path(path).stem().string());
    Check(db.CreateDataFile(platform::ToUtf16(path), name, platform::ToUtf16(Value(args, "--password").value_or("")),
                            nullptr, FALSE));
    std::fprintf(out, "created %s\n", path.c_str());
    return 0;
}

// Occurrences given a subject of their own; a new override at the usual time.
void ChangeOccurrences(CEventObj& event, const Args& args)
{
    for (const auto& text : args.changes) {
        const size_t equals = text.find('=');
        if (equals == std::string::npos || equals + 1 == text.size())
            throw UsageError{"--change needs YYYY-MM-DD=SUBJECT"};
        const COleDateTime date = ParseDate(text.substr(0, equals), false, "--change");
        if (!event.IsOccurrenceDate(date))
            throw UsageError{"--change " + text.substr(0, equals) + " is not an occurrence of the series"};
        const bool known = event.FindInstance(date) != nullptr;
        CEventInstance* instance = event.FindOrAddInstance(date, 1);
        if (instance == nullptr || instance->IsDeleted())
            throw UsageError{"--change " + text.substr(0, equals) + " is skipped"};
        if (!known) {
            COleDateTime start, end;
            event.GetOccurrenceTimes(date, start, end);
            instance->SetDate(date);
            instance->SetStart(start);
            instance->SetDuration(end - start);
        }
        instance->SetSubject(1, platform::ToUtf16(text.substr(equals + 1)));
        instance->SetChangeStamp(GetCurrentDateTime());
    }
}

// A simple series on the start's weekday or day of the month, or on the last day of each month.
void SetRepeat(CEventObj& event, const Args& args)
{
    const auto repeat = Value(args, "--repeat");
    if (!repeat) {
        if (Value(args, "--interval") || Value(args, "--count") || Value(args, "--until") || !args.skips.empty() ||
            !args.changes.empty())
            throw UsageError{"--interval, --count, --until, --skip and --change need --repeat"};
        return;
    }
    const COleDateTime day = GetDatePart(event.GetStart());
    const int interval = Value(args, "--interval") ? ParseCount(*Value(args, "--interval"), "--interval") : 1;
    uint32_t word = 0;
    int16_t dayOfMonth = 0;
    if (*repeat == "daily") {
        word = kRecurDaily | kRecurSubKind1;
    } else if (*repeat == "weekly") {
        word = kRecurWeekly | kRecurSubKind1 | (0x02u << (day.GetDayOfWeek() - 1));
    } else if (*repeat == "monthly") {
        word = kRecurMonthly | kRecurSubKind1;
        dayOfMonth = static_cast<int16_t>(day.GetDay());
    } else if (*repeat == "monthly-last") {
        word = kRecurMonthly | kRecurSubKind2 | kRecurWeekLast | kRecurDayKindDay;
        dayOfMonth = static_cast<int16_t>(day.GetDay());
    } else if (*repeat == "yearly") {
        word = kRecurYearly | kRecurSubKind1;
        dayOfMonth = static_cast<int16_t>(day.GetDay());
    } else {
        throw UsageError{"--repeat must be daily, weekly, monthly, monthly-last or yearly"};
    }
    const auto count = Value(args, "--count");
    const auto until = Value(args, "--until");
    if (count && until)
        throw UsageError{"--count and --until exclude each other"};
    int16_t occurrences = 0;
    COleDateTime end;
    if (until) {
        word |= kRecurHasEnd;
        end = ParseDate(*until, false, "--until");
        if (end < day)
            throw UsageError{"--until lies before the start"};
    }
    event.SetRecurrence(word, 1, static_cast<int16_t>(interval), dayOfMonth, 0, day, end);
    if (count) {
        occurrences = static_cast<int16_t>(ParseCount(*count, "--count"));
        event.GetNthOccurrence(end, day, occurrences);
        event.SetRecurrence(word | kRecurHasEnd | kRecurEndByCount, 1, static_cast<int16_t>(interval), dayOfMonth,
                            occurrences, day, end);
    }
    for (const auto& text : args.skips) {
        const COleDateTime date = ParseDate(text, false, "--skip");
        if (!event.IsOccurrenceDate(date))
            throw UsageError{"--skip " + text + " is not an occurrence of the series"};
        if (event.DeleteOccurrence(date) != 1)
            throw Failure{E_INVALID_VALUE};
    }
    ChangeOccurrences(event, args);
}

int AddEvent(const Args& args, FILE* out)
{
    Allow(args,
          {"--password", "--subject", "--start", "--end", "--all-day", "--location", "--description", "--repeat",
           "--interval", "--count", "--until", "--skip", "--change"},
          1);
    const auto subject = Value(args, "--subject");
    const auto startText = Value(args, "--start");
    const auto endText = Value(args, "--end");
    if (!subject || !startText || !endText)
        throw UsageError{"add-event needs --subject, --start and --end"};
    const bool allDay = args.flags.count("--all-day") != 0;
    COleDateTime start = ParseDate(*startText, true, "--start");
    COleDateTime end = ParseDate(*endText, true, "--end");
    if (allDay) {
        // Whole days, the end day included.
        start = GetDatePart(start);
        end = GetDatePart(end) + COleDateTimeSpan(1.0);
    }
    if (end < start)
        throw UsageError{"--end lies before --start"};
    CEventObj event;
    event.SetStart(start);
    event.SetDuration(end - start);
    event.SetSubject(platform::ToUtf16(*subject));
    event.SetLocation(platform::ToUtf16(Value(args, "--location").value_or("")));
    event.SetDescription(platform::ToUtf16(Value(args, "--description").value_or("")), true);
    SetRepeat(event, args);

    CDbManager db;
    Open(db, args.positional[0], Value(args, "--password"));
    Check(db.SaveEvent(event, FALSE));
    std::fprintf(out, "added event %u\n", event.GetRecordId());
    return 0;
}

int AddTask(const Args& args, FILE* out)
{
    Allow(args, {"--password", "--subject", "--due", "--completed"}, 1);
    const auto subject = Value(args, "--subject");
    if (!subject)
        throw UsageError{"add-task needs --subject"};
    CTaskObj task;
    task.SetSubject(platform::ToUtf16(*subject));
    if (const auto due = Value(args, "--due"))
        task.SetDueDate(ParseDate(*due, false, "--due"));
    if (args.flags.count("--completed"))
        task.MarkCompleted(GetToday());
    CDbManager db;
    Open(db, args.positional[0], Value(args, "--password"));
    Check(db.SaveTask(task, FALSE));
    std::fprintf(out, "added task %u\n", task.GetRecordId());
    return 0;
}

std::string RecurrenceText(const CEventObj& e)
{
    if (!(e.GetStateFlags() & kStateRecurring))
        return "";
    std::string text = std::string(" repeats ") + Frequency(e) + " every " + std::to_string(e.GetInterval());
    if (e.IsRecurrenceEndByCount())
        text += ", " + std::to_string(e.GetOccurrenceCount()) + " times";
    else if (e.GetRecurrenceWord() & kRecurHasEnd)
        text += " until " + IsoDay(e.GetPatternEnd());
    const auto skipped = Skipped(e);
    for (size_t i = 0; i < skipped.size(); ++i)
        text += (i == 0 ? "; skipped " : ", ") + skipped[i];
    for (const auto& [day, subject, instance] : Changed(e))
        text += "; on " + day + " \"" + subject + "\"";
    return text;
}

int List(const Args& args, FILE* out)
{
    Allow(args, {"--password", "--json", "--occurrences"}, 1);
    const auto occurrenceCount = Value(args, "--occurrences");
    const int occurrences = occurrenceCount ? ParseCount(*occurrenceCount, "--occurrences") : 0;
    CDbManager db;
    Open(db, args.positional[0], Value(args, "--password"), true);
    if (args.flags.count("--json")) {
        std::fprintf(out, "%s\n", ListJson(db, occurrences).c_str());
        return 0;
    }
    const auto events = LoadEvents(db);
    const auto tasks = LoadTasks(db);
    for (const auto& e : events) {
        const bool allDay = IsAllDay(*e);
        std::fprintf(out, "event %u: %s  %s .. %s%s%s%s%s\n", e->GetRecordId(), Utf8(e->GetSubject()).c_str(),
                     allDay ? IsoDay(e->GetStart()).c_str() : Iso(e->GetStart()).c_str(),
                     allDay ? IsoDay(e->GetStart() + e->GetDuration() - COleDateTimeSpan(1.0)).c_str()
                            : Iso(e->GetStart() + e->GetDuration()).c_str(),
                     allDay ? " (all day)" : "", e->GetLocation().empty() ? "" : " at ", Utf8(e->GetLocation()).c_str(),
                     RecurrenceText(*e).c_str());
        if (!e->GetDescription().empty()) {
            std::string description = Utf8(e->GetDescription());
            for (char& c : description)
                if (c == '\r')
                    c = ' ';
            std::fprintf(out, "    %s\n", description.c_str());
        }
    }
    for (const auto& t : tasks) {
        const std::string due = (t->GetStateFlags() & kStateDueDate) ? " due " + IsoDay(t->GetDueDate()) : "";
        std::fprintf(out, "task %u: %s%s%s\n", t->GetRecordId(), Utf8(t->GetSubject()).c_str(), due.c_str(),
                     t->IsCompleted() ? " (completed)" : "");
    }
    return 0;
}

uint32_t RecordIdArgument(const std::string& idText)
{
    char* end = nullptr;
    const unsigned long id = std::strtoul(idText.c_str(), &end, 10);
    if (idText.empty() || *end != 0 || id < CDbManager::kFirstSlotOffset || id > 0xFFFFFFFFul)
        throw UsageError{"not a record id: " + idText};
    return static_cast<uint32_t>(id);
}

// The user ticks a task done in the host. A recurring task has only its
// current occurrence done: that occurrence is split off as a new completed
// task and the series moves on to its next occurrence; the last occurrence
// completes the task itself.
void CompleteTask(CDbManager& db, CTaskObj& task, FILE* out)
{
    const COleDateTime today = GetToday();
    CTaskObj series(task);
    CTaskObj done;
    switch (series.CompleteOccurrence(done, task.GetStartOrDueDate(), today)) {
    case 0: throw Failure{E_INVALID_STATE};
    case 1: task.MarkCompleted(today); return;
    default: {
        const uint32_t recordId = task.GetRecordId();
        const WString key(task.GetSyncKey());
        task.CopyFrom(series);
        task.SetRecordId(recordId);
        task.SetSyncKey(key);
        done.SetRecordId(0);
        done.SetSyncKey(u"");
        done.MarkCompleted(today);
        Check(db.SaveTask(done, FALSE));
        std::fprintf(out, "added task %u\n", done.GetRecordId());
    }
    }
}

// A change made by the user in the host: the item is read, changed and written back.
int Edit(const Args& args, FILE* out)
{
    Allow(args,
          {"--subject", "--description", "--location", "--no-reminder", "--reminders", "--start", "--end", "--skip",
           "--change", "--complete", "--uncomplete", "--due", "--private", "--password"},
          2);
    const auto subject = Value(args, "--subject");
    const auto description = Value(args, "--description");
    const auto location = Value(args, "--location");
    const auto due = Value(args, "--due");
    const auto reminders = Value(args, "--reminders");
    const bool noReminder = args.flags.count("--no-reminder") != 0;
    const bool complete = args.flags.count("--complete") != 0;
    const bool uncomplete = args.flags.count("--uncomplete") != 0;
    const bool markPrivate = args.flags.count("--private") != 0;
    const auto startText = Value(args, "--start");
    const auto endText = Value(args, "--end");
    if (complete && uncomplete)
        throw UsageError{"--complete and --uncomplete exclude each other"};
    if (!startText != !endText)
        throw UsageError{"--start and --end go together"};
    if (!subject && !description && !location && !due && !noReminder && !reminders && !complete && !uncomplete &&
        !markPrivate && args.skips.empty() && args.changes.empty() && !startText)
        throw UsageError{
            "edit needs a change: --subject, --description, --location, --no-reminder, --reminders, --start and "
            "--end, --skip, --change, --complete, --uncomplete, --due or --private"};
    const uint32_t recordId = RecordIdArgument(args.positional[1]);
    CDbManager db;
    Open(db, args.positional[0], Value(args, "--password"));
    if (recordId >= CDbManager::kTaskTableId) {
        if (!args.skips.empty() || !args.changes.empty())
            throw UsageError{"--skip and --change need a series"};
        CTaskObj task(recordId);
        Check(db.LoadTask(task));
        if (location || noReminder || reminders || startText)
            throw UsageError{"a task has no location, reminder or times here"};
        if (subject)
            task.SetSubject(platform::ToUtf16(*subject));
        if (description)
            task.SetDescription(platform::ToUtf16(*description), true);
        if (due)
            task.SetDueDate(ParseDate(*due, false, "--due"));
        if (complete && !task.IsCompleted())
            CompleteTask(db, task, out);
        else if (uncomplete)
            task.MarkNotCompleted();
        if (markPrivate)
            task.SetThirdByte(kPrivacyPrivate);
        Check(db.SaveTask(task, FALSE));
    } else {
        if (complete || uncomplete || due)
            throw UsageError{"only a task can be completed or have a due date"};
        CEventObj event(recordId);
        Check(db.LoadEvent(event));
        if (subject)
            event.SetSubject(platform::ToUtf16(*subject));
        if (description)
            event.SetDescription(platform::ToUtf16(*description), true);
        if (location)
            event.SetLocation(platform::ToUtf16(*location));
        if (noReminder)
            event.SetReminder(0, nullptr);
        // The user's reminders: leads in minutes, comma-separated.
        if (reminders) {
            CEventObj::ReminderList leads;
            std::stringstream list(*reminders);
            for (std::string minutes; std::getline(list, minutes, ',');) {
                char* end = nullptr;
                const long value = std::strtol(minutes.c_str(), &end, 10);
                if (minutes.empty() || *end != 0 || value < 0 || value > kMaxReminderMinutes)
                    throw UsageError{"--reminders takes minutes from 0 to 40320, comma-separated"};
                leads.emplace_back(static_cast<double>(value) / 1440.0);
            }
            event.SetReminder(1, &leads);
        }
        if (markPrivate)
            event.SetThirdByte(kPrivacyPrivate);
        // The user moves the event, or a series within its first day; the
        // series' overrides stay as they are.
        if (startText) {
            const COleDateTime start = ParseDate(*startText, true, "--start");
            const COleDateTime end = ParseDate(*endText, true, "--end");
            if (end < start)
                throw UsageError{"--end lies before --start"};
            if ((event.GetStateFlags() & kStateRecurring) && GetDatePart(start) != GetDatePart(event.GetStart()))
                throw UsageError{"a series moves within the day it starts on"};
            event.SetStart(start);
            event.SetDuration(end - start);
        }
        // The user skips occurrences of a series.
        for (const auto& text : args.skips) {
            const COleDateTime date = ParseDate(text, false, "--skip");
            if (!(event.GetStateFlags() & kStateRecurring) || !event.IsOccurrenceDate(date))
                throw UsageError{"--skip " + text + " is not an occurrence of the series"};
            if (event.DeleteOccurrence(date) != 1)
                throw Failure{E_INVALID_VALUE};
        }
        if (!args.changes.empty() && !(event.GetStateFlags() & kStateRecurring))
            throw UsageError{"--change needs a series"};
        ChangeOccurrences(event, args);
        Check(db.SaveEvent(event, FALSE));
    }
    std::fprintf(out, "edited %u\n", recordId);
    return 0;
}

int Delete(const Args& args, FILE* out)
{
    Allow(args, {"--password"}, 2);
    const uint32_t recordId = RecordIdArgument(args.positional[1]);
    CDbManager db;
    Open(db, args.positional[0], Value(args, "--password"));
    if (recordId >= CDbManager::kTaskTableId) {
        CTaskObj task(recordId);
        Check(db.LoadTask(task));
        Check(db.DeleteTask(task, nullptr, FALSE, FALSE, 1));
    } else {
        CEventObj event(recordId);
        Check(db.LoadEvent(event));
        Check(db.DeleteEvent(event, nullptr, FALSE, FALSE, 1));
    }
    std::fprintf(out, "deleted %u\n", recordId);
    return 0;
}

uint64_t FileSize(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<uint64_t>(size);
}

// Walks the heap and reads every item as a synchronization would; throws at
// the first damage. Gives the numbers of events and tasks.
std::pair<size_t, size_t> CheckWhole(CDbManager& db)
{
    CDbManager::ScopedLock lock(db);
    Check(lock.Result());
    Check(db.GetStore().CheckHeap());
    return {LoadEvents(db).size(), LoadTasks(db).size()};
}

// A damaged file is reported, and nothing is written to it.
int CheckFile(const Args& args, FILE* out)
{
    Allow(args, {"--password"}, 1);
    CDbManager db;
    Open(db, args.positional[0], Value(args, "--password"), true);
    const auto [events, tasks] = CheckWhole(db);
    std::fprintf(out, "%s: sound, %zu events, %zu tasks\n", args.positional[0].c_str(), events, tasks);
    return 0;
}

// Gives the free space at the end of the file back; only a sound file is touched.
int CompactFile(const Args& args, FILE* out)
{
    Allow(args, {"--password"}, 1);
    const std::string& path = args.positional[0];
    CDbManager db;
    Open(db, path, Value(args, "--password"));
    const uint64_t before = FileSize(path);
    {
        CDbManager::ScopedLock lock(db);
        CheckWhole(db);
        Check(db.GetStore().Compact());
    }
    Check(db.Flush());
    db.Close();
    std::fprintf(out, "compacted %s: %llu bytes, now %llu\n", path.c_str(), static_cast<unsigned long long>(before),
                 static_cast<unsigned long long>(FileSize(path)));
    return 0;
}

}  // namespace

int RunDataFileCommand(const std::vector<std::string>& arguments, FILE* out, FILE* err)
{
    const std::string& command = arguments.at(0);
    try {
        const Args args = Parse(arguments);
        static const struct {
            const char* name;
            int (*run)(const Args&, FILE*);
        } kCommands[] = {
            {"create", Create}, {"add-event", AddEvent}, {"add-task", AddTask}, {"list", List},
            {"edit", Edit},     {"delete", Delete},      {"check", CheckFile},  {"compact", CompactFile},
        };
        for (const auto& c : kCommands)
            if (command == c.name)
                return c.run(args, out);
        throw UsageError{"unknown command " + command};
    } catch (const UsageError& e) {
        std::fprintf(err, "qmtr-host: %s\n%s", e.text.c_str(), kDataFileCommandsUsage);
        return kExitUsage;
    } catch (const Failure& f) {
        const std::string message = Utf8(GetUserMessageForCode(f.code, TRUE));
        std::fprintf(err, "qmtr-host: %s (0x%08X)\n", message.c_str(), static_cast<unsigned>(f.code));
        return kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(err, "qmtr-host: %s\n", e.what());
        return kExitFailure;
    }
}

CommandRun RunCapturing(const std::function<int(FILE* out, FILE* err)>& command)
{
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0;
    size_t errSize = 0;
    FILE* out = open_memstream(&outText, &outSize);
    FILE* err = open_memstream(&errText, &errSize);
    CommandRun run;
    if (out != nullptr && err != nullptr)
        run.exitCode = command(out, err);
    if (out != nullptr)
        std::fclose(out);
    if (err != nullptr)
        std::fclose(err);
    run.out.assign(outText ? outText : "", outSize);
    run.err.assign(errText ? errText : "", errSize);
    std::free(outText);
    std::free(errText);
    return run;
}

CommandRun RunDataFileCommandHere(const std::vector<std::string>& arguments)
{
    return RunCapturing([&](FILE* out, FILE* err) { return RunDataFileCommand(arguments, out, err); });
}

}  // namespace standin::host

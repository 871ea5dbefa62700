#pragma once

// The data file as `qmtr-host list` shows it, and the small helpers the host's
// other commands share with it. Whole-run tests read the file through the same
// code in their own process, so that reading it back costs no host process.

#include "calendar/EventObj.h"
#include "calendar/StorageMan.h"
#include "calendar/TaskObj.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace standin::host {

// A failed call of the data-file engine, thrown to the command's end.
struct Failure {
    HRESULT code;
};

void Check(HRESULT hr);

// Local time as "YYYY-MM-DDThh:mm:ss", and its day alone.
std::string Iso(const COleDateTime& date);
std::string IsoDay(const COleDateTime& date);
std::string Utf8(WStringView text);

// Opens the data file, checking its password when it has one.
void Open(CDbManager& db, const std::string& path, const std::optional<std::string>& password, bool readOnly = false);

std::vector<std::unique_ptr<CEventObj>> LoadEvents(CDbManager& db);
std::vector<std::unique_ptr<CTaskObj>> LoadTasks(CDbManager& db);

bool IsAllDay(const CEventObj& e);
const char* Frequency(const CEventObj& e);
// The days of a series' skipped occurrences.
std::vector<std::string> Skipped(const CEventObj& e);

struct ChangedOccurrence {
    std::string day;
    std::string subject;
    const CEventInstance* instance;
};

// Occurrences with values of their own: date, subject and the occurrence.
std::vector<ChangedOccurrence> Changed(const CEventObj& e);

// `qmtr-host list --json`: every event and task of the open file, each series
// with its first so many occurrences (none for 0).
std::string ListJson(CDbManager& db, int occurrences);

}  // namespace standin::host

#pragma once

// What the engine asks of the remote side (Google) beyond the storage
// interface, owned here so that the engine names no store: the Google store
// implements CSyncStorageRemote, its events and tasks stores the kind's
// interface. The worker creates the stores and hands them to the manager.

#include "platform/Text.h"
#include "platform/WinTypes.h"
#include "sync/SyncStorageBase.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CByteStream;
class CSyncObj;

class CSyncStorageRemote : public CSyncStorageBase {
public:
    using CSyncStorageBase::CSyncStorageBase;

    // The side's options, read before the run's settings.
    virtual HRESULT LoadOptions() = 0;
    // Names the data file's settings section.
    virtual const WString& GetAccountKey() const = 0;
    // The calendar or task list.
    virtual const WString& GetListId() const = 0;
    // The remote time of this run (local FILETIME): becomes the sync time after a good save.
    virtual const FILETIME& GetGoogleTime() const = 0;
    virtual bool IsDiagnosticMode() const = 0;
    // The number of requests the side sent.
    virtual uint32_t GetRequestCount() const = 0;
    // Items the load skipped as unreadable: the rules leave their pairs alone
    // rather than take them for deleted remotely.
    virtual bool IsUnreadableId(WStringView id) const = 0;
    // Their ids, in the order read.
    virtual std::vector<WString> UnreadableIds() const { return {}; }
    virtual int32_t GetUnreadableCount() const = 0;
    // What both sides hold of the pair's item at the end of the run, as the
    // sync state keeps it (SyncStateHeld.h), into out from its position;
    // before: the copy the last run kept, if any. False when the store keeps
    // none of it.
    virtual bool WriteHeldCopy(const CSyncObj&, std::string_view /*before*/, CByteStream&) const { return false; }
};

// What the events rules ask of the events store.
class ISyncEventsStore {
public:
    static constexpr int kClientIdCandidates = 4;

    virtual ~ISyncEventsStore() = default;
    // The id an insert of the pair's local item sends for candidate (0 ..
    // kClientIdCandidates - 1); "" when Google chooses.
    virtual std::string ClientEventId(const CSyncObj& object, int candidate) const = 0;
    // Occurrences whose series the calendar no longer lists, and whether they go.
    virtual std::vector<WString>& GetOrphanIds() = 0;
    virtual int32_t GetDeleteOrphans() const = 0;
    virtual uint16_t GetReminderMethodsRead() const = 0;
    virtual uint16_t GetReminderMethodsWritten() const = 0;
    // Whether the hidden flag travels both ways with an event.
    virtual bool CarriesHiddenFlag() const = 0;
    // The zone Google expands the pair's series on, as this run read or sent
    // it or, with fetch, as Google answers now ("" for a series without one,
    // as an all-day one); false when not known.
    virtual bool SeriesZone(CSyncObj& object, bool fetch, WString& zone) = 0;
    // The zone of the user's calendar settings; "" when not known.
    virtual WString CalendarZone() const { return {}; }

protected:
    ISyncEventsStore() = default;
    ISyncEventsStore(const ISyncEventsStore&) = default;
    ISyncEventsStore& operator=(const ISyncEventsStore&) = default;
};

// What the tasks rules ask of the tasks store.
class ISyncTasksStore {
public:
    virtual ~ISyncTasksStore() = default;
    // Checks the task list before the load: 0, E_ALREADY_REPORTED (no
    // connection), E_INVALID_GOOGLE_LIST, E_SYSTEM_TIME_INVALID or the request's failure.
    virtual HRESULT OpenTaskList() = 0;
    // A task's notes as Google holds them once the store sent them, read back
    // as the load reads them: their start where Google keeps no more of them.
    virtual CString NotesGoogleHolds(WStringView notes) const = 0;
    // Whether Google's notes of a task, as the load reads them, hold the data
    // file's: the same text, or the part of it Google keeps.
    bool HoldsNotesOf(WStringView localNotes, WStringView googleNotes) const
    {
        return localNotes == googleNotes || NotesGoogleHolds(localNotes) == googleNotes;
    }

protected:
    ISyncTasksStore() = default;
    ISyncTasksStore(const ISyncTasksStore&) = default;
    ISyncTasksStore& operator=(const ISyncTasksStore&) = default;
};

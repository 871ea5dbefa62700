#pragma once

// What a store sees of the run it takes part in: the pairs, each with what is
// to be done for it, the run's settings that shape a load, the intake of the
// loaded pairs, the progress and error hooks and the per-item log lines. The
// manager implements it; a store knows the run only through it, so the engine
// depends on no store and a store on no manager.

#include "calendar/ItemTypeObj.h"
#include "calendar/SeriesClock.h"
#include "platform/OleDateTime.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"
#include "sync/SyncObjIndex.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class CSyncObj;
class CSyncStorageBase;

// Directions ("SDIR").
inline constexpr int32_t kDirectionTwoWay = 0;
inline constexpr int32_t kDirectionToGoogle = 1;
inline constexpr int32_t kDirectionFromGoogle = 2;

// The flag of a synchronized item type.
inline constexpr uint32_t kItemTypeSynchronized = 0x20;

// Why the run's summary names an item.
enum class ItemNoteReason : uint8_t {
    // Google's series repeats in a way the data file cannot hold.
    PatternNotHeld,
    // Google's entry cannot be read.
    Unreadable,
    // The local edit changed what only the event's organizer may change on
    // Google: the organizer's version came back in its place.
    OrganizerOnly,
    // The local edit changed what Google takes no change of for the event's
    // kind (a birthday, an event from Gmail): Google's version came back.
    KindTakesFew,
    // Google refused to move the subtask out of its task, deleted locally:
    // the task stays on Google for now, as Google would delete the subtask with it.
    SubtaskNotMoved,
    // Google deleted it and cannot bring back an event of its kind (a
    // birthday): the local copy followed, or stays alone when heldLocally.
    StaysDeleted,
    // The account is a guest of the meeting Google holds removed from its
    // calendar, which only the organizer may bring back: the local copy
    // followed, or stays alone when heldLocally.
    OrganizerRestores,
    // Google refused the change sent of it (httpStatus): the next run sends it again.
    NotTaken,
    // The computer's zone puts the days of the data file's copy of a Google
    // series on dates its one rule cannot hold: the copy stays at its hours.
    ZoneNotHeld,
};

// An item the run's summary names: why, which, and when it first takes place.
struct ItemNote {
    ItemNoteReason reason = ItemNoteReason::Unreadable;
    WString googleId;
    WString title;
    COleDateTime first;  // 0.0 when not known
    // The data file holds a copy of it, which stays as it is.
    bool heldLocally = false;
    // KindTakesFew: the members that came back (EventBodyMember), and the
    // event's kind (its item flags' type).
    uint32_t members = 0;
    uint32_t itemType = 0;
    // SubtaskNotMoved: the title of the task it is a subtask of.
    WString parentTitle;
    // NotTaken: Google's answer, 0 when none came.
    uint32_t httpStatus = 0;
};

class ISyncRun {
public:
    virtual ~ISyncRun() = default;

    // ---- the run's settings
    virtual int32_t GetKind() const = 0;
    virtual int32_t GetDirection() const = 0;
    virtual int32_t IsFullSync() const = 0;
    virtual int32_t GetLoadDataFileChanges() const = 0;
    // Google's time (local FILETIME) since which what Google holds may have
    // been sent by a run that ended before it recorded it: the Google time of
    // the last recorded run, or before any, the time a run began to send;
    // zero when neither is known.
    virtual FILETIME GetUnrecordedSince() const { return {}; }
    // A run that sent new items to Google ended before it recorded them: the
    // Google time (local FILETIME) before the first of them; zero when every
    // run that sent new items finished.
    virtual FILETIME GetUnfinishedSendSince() const { return {}; }
    // Whether such a run sent the local item of that key text.
    virtual bool WasSentUnfinished(WStringView /*keyText*/) const { return false; }
    // The item type that Google items take in the data file.
    virtual const CTypeObj& GetGoogleItemType() const = 0;

    // ---- the pairs: what to do for each is in its actions
    virtual SyncObjList& GetLocalObjects() = 0;
    virtual SyncObjList& GetGoogleObjects() = 0;
    virtual CSyncStorageBase* GetLocalStore() const = 0;
    // Takes a freshly loaded pair of store into the run: the run takes the
    // object (moving it out of the pointer) unless it refuses it with
    // E_NO_STORED_RECORD, when it stays with the caller.
    virtual HRESULT AddLoadedObject(std::unique_ptr<CSyncObj>& object, CSyncStorageBase& store) = 0;
    // A Google pair the run took, once the store has read and logged it: the
    // run may let go of what it will not read of its item again.
    virtual void GoogleItemRead(CSyncObj&) {}
    // The first of the run's Google pairs with that Google id; null when none.
    virtual CSyncObj* FindLoadedGoogleObject(const WString& googleId)
    {
        for (const auto& pair : GetGoogleObjects())
            if (pair->GetGoogleId() == googleId)
                return pair.get();
        return nullptr;
    }

    // The sync state's copy of what both sides held of the pair's item at the
    // end of the last run (SyncStateHeld.h), as the Google store wrote it;
    // empty when it keeps none.
    virtual std::string_view StoredHeldCopy(const CSyncObj&) { return {}; }

    // ---- series on another clock (SeriesClock.h)
    // The occurrences of a local series that Google puts at another time here
    // than the series' own, as the data file is to hold them; null when the
    // series' clock is not known, and the data file keeps what it holds.
    virtual const ClockStarts* ClockStartsOf(const CSyncObj&) { return nullptr; }

    // ---- progress, the run's error and the per-item lines
    virtual void SetStatusText(WStringView text) = 0;
    virtual void SetStepText(WStringView text) = 0;
    // Remembers the run's error for the launcher's report; E_ALREADY_REPORTED
    // is only logged.
    virtual void SetRunError(HRESULT code, WStringView text) = 0;
    virtual void LogSyncObjLine(int level, WStringView tag, const CSyncObj& object, uint8_t stateByte,
                                const char* sourceFile, int sourceLine) = 0;
    virtual void LogSyncActionLine(int level, WStringView tag, const CSyncObj& object, uint8_t actionByte,
                                   const char* sourceFile, int sourceLine) = 0;

    // ---- the items the run's summary names
    // Once for each reason and id, in the order noted.
    virtual void NoteItem(const ItemNote&) {}
    // The sync state holds a pair with that Google id: the data file has a copy of it.
    virtual bool HasStoredPair(WStringView) { return false; }
    // The Google ids of the sync state's pairs that are one occurrence of a
    // series ("<series id>_<original start>"): the data file holds each alone.
    virtual std::vector<WString> StoredOccurrenceIds() { return {}; }

protected:
    ISyncRun() = default;
    ISyncRun(const ISyncRun&) = default;
    ISyncRun& operator=(const ISyncRun&) = default;
};

// The per-item lines with the caller's source location.
#define LOG_SYNC_OBJ(run, level, tag, object, stateByte) \
    (run).LogSyncObjLine((level), (tag), (object), (stateByte), __FILE__, __LINE__)
#define LOG_SYNC_ACTION(run, level, tag, object, actionByte) \
    (run).LogSyncActionLine((level), (tag), (object), (actionByte), __FILE__, __LINE__)

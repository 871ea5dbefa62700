#pragma once

// A real data file with the local store over it and a manager that runs the
// store and the sync state against an in-memory Google side, for the tests of
// the local store and of the sync-state file.

#include "calendar/EventObj.h"
#include "calendar/ItemTypeMan.h"
#include "calendar/StorageMan.h"
#include "calendar/TaskObj.h"
#include "common/TestEnv.h"
#include "framework/ResultCodes.h"
#include "platform/Text.h"
#include "sync/SyncManGoogle.h"
#include "sync/SyncStorageFile.h"
#include "sync/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#ifndef QMTR_HOST_PATH
#error "QMTR_HOST_PATH must name the qmtr-host program"
#endif

namespace qmtr::test {

// The time the runs' manual clocks stand at.
inline const COleDateTime kNow(2026, 3, 10, 12, 0, 0);

// A date as the manual clock counts it (the tests run in UTC).
inline int64_t TicksOf(const COleDateTime& date)
{
    const FILETIME stamp = DateTimeToFileTime(date);
    return (static_cast<int64_t>(stamp.dwHighDateTime) << 32) | stamp.dwLowDateTime;
}

// The Google manager base over the local store, with the data-file stamp check
// the kind managers make, and the settings a test chooses.
class FileRunManager : public CSyncManGoogle {
public:
    FileRunManager(int32_t kind, CDbManager& db, CItemTypeMan& types, const char16_t* listId = u"cal@example.com")
        : FileRunManager(kind, std::make_unique<CSyncStorageFile>(kStoreKindFile, &db, &types, 0, 1, 1), listId)
    {}
    FileRunManager(int32_t kind, std::unique_ptr<CSyncStorageFile> store, const char16_t* listId = u"cal@example.com")
        : CSyncManGoogle(nullptr, 0, std::move(store), MakeGoogleStore(listId))
    {
        kind_ = kind;
        localStore_->SetRun(this);
        googleStore_->SetRun(this);
    }

    CSyncStorageFile& File() { return static_cast<CSyncStorageFile&>(*localStore_); }
    void SetDirection(int32_t direction) { direction_ = direction; }
    void SetIncludePrivate(int32_t on) { includePrivate_ = on; }
    void SetDbiRequest(int32_t on) { dbiRequest_ = on; }
    int32_t GetOldStateFlag() const { return oldStateFlag_; }
    using CSyncManGoogle::WriteStateBeforeLocalSave;

    // What both sides hold of an item: told apart by record id.
    uint32_t HeldHashOf(CSyncObj& object) override { return kHeldHashBase | static_cast<uint32_t>(object.recordId); }
    static constexpr uint32_t kHeldHashBase = 0xC0DE0000;

    HRESULT CheckDataFileStamp(int32_t kind, const FILETIME& localTime, const FILETIME&) override
    {
        FILETIME stored;
        const HRESULT hr = ReadDataFileSyncTime(kind, stored);
        if (hr != S_OK)
            return hr;
        return FileTimeEquals(stored, localTime) ? S_OK : S_FALSE;
    }

private:
    static std::unique_ptr<CSyncStorageGoogle> MakeGoogleStore(const char16_t* listId)
    {
        auto store = std::make_unique<MemoryGoogleStore>();
        store->SetList(listId, u"List");
        return store;
    }
};

// A fresh data file, open in a record manager of this process, with its item types.
class DataFileRun {
public:
    DataFileRun()
    {
        const WString path = platform::ToUtf16(Path().string());
        EXPECT_EQ(db.CreateDataFile(path, u"Test", u"", nullptr, FALSE), S_OK);
        EXPECT_EQ(db.Open(path, FALSE), S_OK);
        EXPECT_EQ(db.ValidateHeader(), S_OK);
        db.SetOpen(TRUE);
        EXPECT_EQ(types.Load(&db), S_OK);
    }

    std::filesystem::path Path() const { return dir.Path() / "calendar.zq0"; }
    std::filesystem::path StatePath() const { return dir.Path() / "calendar_qmtr.qsb"; }

    uint32_t AddEvent(const char16_t* subject, const COleDateTime& start = COleDateTime(2026, 3, 2, 10, 0, 0))
    {
        CEventObj event;
        event.SetSubject(subject);
        event.SetStart(start);
        event.SetDuration(COleDateTimeSpan(0, 1, 0, 0));
        EXPECT_EQ(db.SaveEvent(event), S_OK);
        return event.GetRecordId();
    }

    uint32_t AddTask(const char16_t* subject)
    {
        CTaskObj task;
        task.SetSubject(subject);
        EXPECT_EQ(db.SaveTask(task), S_OK);
        return task.GetRecordId();
    }

    // The subject a fresh manager reads for the record, or "<gone>".
    std::u16string SubjectOnDisk(uint32_t recordId)
    {
        CDbManager reader;
        EXPECT_EQ(reader.Open(platform::ToUtf16(Path().string()), TRUE), S_OK);
        EXPECT_EQ(reader.ValidateHeader(), S_OK);
        if (recordId >= CDbManager::kTaskTableId) {
            CTaskObj task(recordId);
            return reader.LoadTask(task) == S_OK ? std::u16string(task.GetSubject()) : u"<gone>";
        }
        CEventObj event(recordId);
        if (reader.LoadEvent(event) != S_OK)
            return u"<gone>";
        uint32_t slot = 0;
        EXPECT_EQ(reader.GetSlot(recordId, CDbManager::kEventTableId, slot), S_OK);
        return (slot == CDbManager::kSlotDeleted ? u"<deleted> " : u"") + std::u16string(event.GetSubject());
    }

    TempDir dir;
    CDbManager db;
    CItemTypeMan types;
};

// Runs qmtr-host as another process would; the exit status.
inline int RunHost(const std::string& args)
{
    const std::string command = std::string("'") + QMTR_HOST_PATH + "' " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qmtr::test

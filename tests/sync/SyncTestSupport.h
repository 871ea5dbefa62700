#pragma once

// In-memory stores behind the storage interface and a manager that records
// which decision handler saw which pair, for the engine's tests.

#include "calendar/EventObj.h"
#include "calendar/ItemTypeObj.h"
#include "calendar/TaskObj.h"
#include "framework/ResultCodes.h"
#include "platform/StopEvent.h"
#include "stores/SyncStorageGoogle.h"
#include "sync/StopRequest.h"
#include "sync/SyncManBase.h"
#include "sync/SyncStorageBase.h"

#include <memory>
#include <string>
#include <vector>

namespace qmtr::test {

// The account whose settings the managers read.
constexpr const char16_t* kAccount = u"GA-0A1B2C3D";

// The local side: item types by name and the host's change flag, everything
// else as the interface's base.
class MemoryLocalStore : public CSyncStorageBase {
public:
    MemoryLocalStore() : CSyncStorageBase(kStoreKindFile) {}
    HRESULT HasChanges(int32_t, int32_t& answer) override
    {
        answer = changed;
        return S_OK;
    }
    CDbManager* GetDbManager() const override { return db; }
    CTypeObj* FindItemType(WStringView name) override
    {
        for (auto& type : types)
            if (type->GetName() == name)
                return type.get();
        return nullptr;
    }
    CTypeObj& AddType(const char16_t* name, uint32_t flags)
    {
        types.push_back(std::make_unique<CTypeObj>());
        types.back()->SetName(name);
        types.back()->AssignFlags(flags);
        return *types.back();
    }
    std::vector<std::unique_ptr<CTypeObj>> types;
    int32_t changed = 1;
    CDbManager* db = nullptr;  // not owned
};

// The Google side without a service; its probe answers changed and counts the calls.
class MemoryGoogleStore : public CSyncStorageGoogle {
public:
    explicit MemoryGoogleStore(const CGoogleAccountInfo& account = CGoogleAccountInfo())
        : CSyncStorageGoogle(kStoreKindGoogle, account, nullptr)
    {}
    HRESULT HasChanges(int32_t, int32_t& answer) override
    {
        ++probes;
        answer = changed;
        return S_OK;
    }
    HRESULT LoadChangedSince(int32_t, int32_t& answer) override
    {
        ++verifyProbes;
        answer = changedSince;
        return S_OK;
    }
    HRESULT LoadItems(int32_t) override
    {
        ++loads;
        return loadResult;
    }
    HRESULT EndSession() override
    {
        ++sessionsEnded;
        return S_OK;
    }
    int32_t changed = 1;
    int32_t changedSince = 0;
    HRESULT loadResult = S_OK;
    int probes = 0;
    int verifyProbes = 0;
    int loads = 0;
    int sessionsEnded = 0;
};

// A manager whose decision handlers only record the pair they were given.
class RecordingManager : public CSyncManBase {
public:
    RecordingManager()
        : CSyncManBase(nullptr, 0, std::make_unique<MemoryLocalStore>(), std::make_unique<MemoryGoogleStore>())
    {
        kind_ = kItemKindEvent;
    }

    MemoryLocalStore& Local() { return static_cast<MemoryLocalStore&>(*localStore_); }
    void SetDirection(int32_t direction) { direction_ = direction; }
    void SetIncludeHidden(int32_t on) { includeHidden_ = on; }
    void SetLogWord(uint32_t word) { logWord_ = word; }
    void SetRange(int32_t mode, const COleDateTime& start, const COleDateTime& end)
    {
        rangeMode_ = mode;
        rangeStart_ = start;
        rangeEnd_ = end;
    }
    void AddBackupItem(std::unique_ptr<CBackupItem> item) { backupItems_.push_back(std::move(item)); }

    HRESULT SyncServerObjTwoWay(int32_t, CSyncObj& o) override { return Record("server two-way", o); }
    HRESULT SyncServerObjServerToClient(int32_t, CSyncObj& o) override { return Record("server to Google", o); }
    HRESULT SyncServerObjClientToServer(int32_t, CSyncObj& o) override { return Record("server from Google", o); }
    HRESULT SyncClientObjTwoWay(int32_t, CSyncObj& o) override { return Record("client two-way", o); }
    HRESULT SyncClientObjServerToClient(int32_t, CSyncObj& o) override { return Record("client to Google", o); }
    HRESULT SyncClientObjClientToServer(int32_t, CSyncObj& o) override { return Record("client from Google", o); }
    int ResolveConflict(CSyncObj&, CSyncObj&) override { return conflictAnswer; }

    std::vector<std::string> calls;
    // The handler fails for this pair's record id.
    int32_t failFor = -1;
    // The handler appends a pair to the list it walks.
    bool appendWhileWalking = false;
    int conflictAnswer = 0;

private:
    HRESULT Record(const char* handler, CSyncObj& object)
    {
        calls.push_back(std::string(handler) + " " + std::to_string(object.recordId));
        if (appendWhileWalking)
            GetLocalObjects().push_back(std::make_unique<CSyncObj>(kItemKindEvent, 999, u"", nullptr));
        return object.recordId == failFor ? E_INVALID_VALUE : S_OK;
    }
};

// The stop event (in the test program's own namespace), registered as the
// synchronization's stop event for the fixture's lifetime, unsignalled.
class ScopedStopEvent {
public:
    ScopedStopEvent();
    ~ScopedStopEvent();
    platform::StopEvent& Event() { return *event_; }

private:
    std::unique_ptr<platform::StopEvent> event_;
};

}  // namespace qmtr::test

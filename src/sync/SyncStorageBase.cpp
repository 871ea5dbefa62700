#include "sync/SyncStorageBase.h"

#include "framework/ResultCodes.h"

void InitSyncStatistics(SYNC_STATISTICS& stats, CSyncManBase* manager, int32_t itemKind)
{
    stats = SYNC_STATISTICS{};
    stats.manager = manager;
    stats.itemKind = itemKind;
}

CSyncStorageBase::CSyncStorageBase(int32_t storeKind) : storeKind_(storeKind) {}

CSyncStorageBase::~CSyncStorageBase() = default;

HRESULT CSyncStorageBase::Initialize() { return S_OK; }

HRESULT CSyncStorageBase::HasChanges(int32_t, int32_t&) { return E_NOT_IMPLEMENTED; }

HRESULT CSyncStorageBase::Connect() { return S_OK; }

HRESULT CSyncStorageBase::GetItemCount(int32_t, int32_t, int32_t counts[2])
{
    counts[0] = 0;
    counts[1] = 0;
    return S_OK;
}

HRESULT CSyncStorageBase::LoadItems(int32_t) { return S_OK; }

HRESULT CSyncStorageBase::SaveChanges(SYNC_STATISTICS&) { return S_OK; }

bool CSyncStorageBase::HasChangesToSave() const { return true; }

HRESULT CSyncStorageBase::LoadChangedSince(int32_t, int32_t&) { return S_OK; }

HRESULT CSyncStorageBase::Open(const WString&, const WString&, platform::HostWindow) { return S_OK; }

HRESULT CSyncStorageBase::PrepareItemTypes(WStringView) { return S_OK; }

CTypeObj* CSyncStorageBase::FindItemType(WStringView) { return nullptr; }

void CSyncStorageBase::OnObjectSaved(BOOL, CSyncObj&) {}

CBaseObjInfo* CSyncStorageBase::FindObjectInfo(WStringView idText) { return objectInfos_.Find(idText); }

void CSyncStorageBase::AddObjectInfo(int32_t kind, int32_t recordId, WStringView idText)
{
    objectInfos_.Add(kind, recordId, idText);
}

void CSyncStorageBase::RemoveObjectInfo(int32_t kind, int32_t recordId, WStringView idText)
{
    objectInfos_.Remove(kind, recordId, idText);
}

WString CSyncStorageBase::GetSyncStateFileName() const { return WString(); }

double CSyncStorageBase::GetCreationTime() const { return 0.0; }

void CSyncStorageBase::ComputeObjectChecksum(CSyncObj&) {}

HRESULT CSyncStorageBase::PrepareNewItemKey(CBaseObj&) { return S_OK; }

HRESULT CSyncStorageBase::FindByUid(CSyncObj&, int32_t, uint32_t&) { return E_NOT_IMPLEMENTED; }

int CSyncStorageBase::MergeExceptionDates(CEventObj&, const CEventObj&) { return 0; }

WString CSyncStorageBase::GetName() const { return name_; }

CDbManager* CSyncStorageBase::GetDbManager() const { return nullptr; }

CItemTypeMan* CSyncStorageBase::GetItemTypeMan() const { return nullptr; }

HRESULT CSyncStorageBase::PrepareStamp(int32_t) { return S_OK; }

HRESULT CSyncStorageBase::EndSession() { return S_OK; }

// What the decision rules of events and tasks share: finding a pair's partner
// and the rest pass over the pairs no handler explained. The kinds fill in
// what differs through the hooks of CSyncManGoogle.

#include "sync/SyncManGoogle.h"

#include "framework/ResultCodes.h"
#include "sync/StopRequest.h"
#include "sync/SyncStorageBase.h"

#include <new>

CSyncObj* CSyncManGoogle::PartnerOf(const CSyncObj& local)
{
    return local.HasNoGoogleId() ? nullptr : FindClientObj({}, local.GetGoogleId());
}

CSyncObj* CSyncManGoogle::LocalPartnerOf(const CSyncObj& google)
{
    return google.HasNoGoogleId() ? nullptr : FindServerObj({}, google.GetGoogleId());
}

HRESULT CSyncManGoogle::BindNewGoogleItem(CSyncObj&, bool& bound)
{
    bound = false;
    return S_OK;
}

HRESULT CSyncManGoogle::AddGoogleItemLocally(CSyncObj&) { return LOG_ERROR(E_NOT_IMPLEMENTED); }

HRESULT CSyncManGoogle::SyncRemainingPairs()
{
    if (IsSyncStopRequested())
        return LOG_ERROR(E_STOP_REQUESTED);
    const bool verifying = (runFlags_ & kRunFlagVerifying) != 0;
    const CSyncObjIdIndex::Scope localIndex(localById_);
    const CSyncObjIdIndex::Scope googleIndex(googleById_);
    // the candidates point into this pass's local list
    bindCandidates_.reset();
    localByKey_.reset();
    struct ForgetCandidates {
        CSyncManGoogle& manager;
        ~ForgetCandidates()
        {
            manager.bindCandidates_.reset();
            manager.localByKey_.reset();
        }
    } forgetCandidates{*this};
    try {
        const size_t count = googleObjects_.size();
        for (size_t i = 0; i < count; ++i) {
            CSyncObj& google = *googleObjects_[i];
            if (google.IsHandled())
                continue;
            // an unpaired Google item counts as new
            if (google.googleState == kSyncStateModified || google.googleState == kSyncStateUnchanged)
                google.googleState = kSyncStateNew;
            if (google.googleState != kSyncStateNew) {
                if (google.googleState != kSyncStateNone)
                    google.SetHandled();
                continue;
            }
            bool settled = false;
            if (!verifying) {
                if (const HRESULT hr = BindFoundAgain(google, settled); hr != S_OK)
                    return LOG_ERROR(hr);
                if (settled)
                    continue;
            }
            if (const HRESULT hr = SettleNewGoogleItem(google, verifying, settled); hr != S_OK)
                return LOG_ERROR(hr);
            if (settled)
                continue;
            if (bindNewToEqual_ && !verifying) {
                bool bound = false;
                const HRESULT hr = BindNewGoogleItem(google, bound);
                if (hr != S_OK)
                    return LOG_ERROR(hr);
                if (bound)
                    continue;
            }
            if (direction_ == kDirectionToGoogle) {
                // Google-only items are left alone in this direction
                google.SetHandled();
                continue;
            }
            const HRESULT hr = AddGoogleItemLocally(google);
            if (hr != S_OK)
                return LOG_ERROR(hr);
        }
        if (!verifying) {
            SettleGoneItems();
            for (const auto& object : localObjects_) {
                CSyncObj& local = *object;
                if (local.IsHandled())
                    continue;
                if (direction_ == kDirectionFromGoogle) {
                    local.SetHandled();
                    continue;
                }
                if (!local.HasNoGoogleId() || LeaveCopyOfUnreadable(local))
                    continue;
                const CBaseObj* item = local.GetItem();
                if (item && MaySendNewLocalItem(local) && CheckItemFilter(*item) == kFilterInclude) {
                    local.googleAction = kSyncActionAdd;
                    NewLocalItemSent(local);
                }
                local.SetHandled();
            }
            EndRemainingPairs();
        }
    } catch (const std::bad_alloc&) {
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    }
    // the rules' last word: every pass of both kinds ends here
    KeepPrivateItemsFromGoogle();
    return S_OK;
}

void CSyncManGoogle::KeepPrivateItemsFromGoogle()
{
    for (const auto& object : localObjects_) {
        CSyncObj& local = *object;
        if (!local.GetItem() || IsObjectAllowed(*local.GetItem()))
            continue;
        if (local.googleAction == kSyncActionAdd || local.googleAction == kSyncActionUpdate)
            local.googleAction = kSyncActionNone;
        // The save's marks send the item on paths of their own (a series reset
        // goes as a single event): at most its deletion goes to Google.
        local.passFlags = 0;
    }
}

#include "sync/SyncObjIndex.h"

#include "calendar/BaseObj.h"

void CSyncObjIdIndex::Open()
{
    Forget();
    open_ = true;
}

void CSyncObjIdIndex::Close()
{
    Forget();
    open_ = false;
}

void CSyncObjIdIndex::Forget()
{
    first_.clear();
    indexed_ = 0;
    changesSeen_ = changes_;
}

void CSyncObjIdIndex::Extend()
{
    // A changed id can move the first pair of two ids: the index starts again.
    if (changesSeen_ != changes_ || indexed_ > list_.size())
        Forget();
    if (indexed_ == 0)
        first_.reserve(list_.size());
    for (; indexed_ < list_.size(); ++indexed_) {
        CSyncObj& pair = *list_[indexed_];
        pair.WatchGoogleId(&changes_);
        if (!pair.HasNoGoogleId())
            first_.try_emplace(pair.GetGoogleId(), indexed_);
    }
}

CSyncObj* CSyncObjIdIndex::Walk(WStringView id) const
{
    for (const auto& pair : list_)
        if (pair->GetGoogleId() == id)
            return pair.get();
    return nullptr;
}

CSyncObj* CSyncObjIdIndex::Find(WStringView id)
{
    if (id.empty())
        return nullptr;
    if (!open_)
        return Walk(id);
    Extend();
    const auto found = first_.find(WString(id));
    if (found == first_.end())
        return nullptr;
    CSyncObj* pair = list_[found->second].get();
    if (pair->GetGoogleId() == id)
        return pair;
    // the list was reshaped behind the index's back: answer as a walk does
    Forget();
    return Walk(id);
}

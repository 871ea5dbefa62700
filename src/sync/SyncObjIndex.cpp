#include "sync/SyncObjIndex.h"

#include "calendar/BaseObj.h"

#include <functional>

namespace {

size_t IdHash(WStringView id) { return std::hash<WStringView>{}(id); }

bool HasId(const SyncObjList& list, size_t position, WStringView id)
{
    return position < list.size() && list[position] && list[position]->GetGoogleId() == id;
}

}  // namespace

void CSyncObjIdPositions::AddFirst(const SyncObjList& list, WStringView id, size_t position)
{
    const size_t hash = IdHash(id);
    const auto [begin, end] = positions_.equal_range(hash);
    for (auto it = begin; it != end; ++it)
        if (HasId(list, it->second, id))
            return;
    positions_.emplace(hash, position);
}

void CSyncObjIdPositions::AddNew(WStringView id, size_t position) { positions_.emplace(IdHash(id), position); }

CSyncObjIdPositions::Lookup CSyncObjIdPositions::Find(const SyncObjList& list, WStringView id, size_t& position) const
{
    const auto [begin, end] = positions_.equal_range(IdHash(id));
    if (begin == end)
        return Lookup::kMissing;
    for (auto it = begin; it != end; ++it)
        if (HasId(list, it->second, id)) {
            position = it->second;
            return Lookup::kFound;
        }
    return Lookup::kStale;
}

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
    first_.Clear();
    indexed_ = 0;
    changesSeen_ = changes_;
}

void CSyncObjIdIndex::Extend()
{
    // A changed id can move the first pair of two ids: the index starts again.
    if (changesSeen_ != changes_ || indexed_ > list_.size())
        Forget();
    if (indexed_ == 0)
        first_.Reserve(list_.size());
    for (; indexed_ < list_.size(); ++indexed_) {
        CSyncObj& pair = *list_[indexed_];
        pair.WatchGoogleId(&changes_);
        if (!pair.HasNoGoogleId())
            first_.AddFirst(list_, pair.GetGoogleId(), indexed_);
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
    size_t position = 0;
    const CSyncObjIdPositions::Lookup found = first_.Find(list_, id, position);
    if (found == CSyncObjIdPositions::Lookup::kFound)
        return list_[position].get();
    if (found == CSyncObjIdPositions::Lookup::kMissing)
        return nullptr;
    // the list was reshaped behind the index's back: answer as a walk does
    Forget();
    return Walk(id);
}

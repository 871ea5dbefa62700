/*
 * Keeps the list position of the first pair of each Google id in a table keyed by hash, and
 * confirms each hit against the pair itself. The index fills the table lazily, one appended pair
 * at a time, and watches each pair's id counter. When that counter moves, when the list shrinks,
 * or when a stale entry turns up, it drops everything and the next look-up builds again from the
 * start.
 */
#include "sync/SyncObjIndex.h"

#include "calendar/BaseObj.h"

#include <algorithm>
#include <functional>

namespace {

size_t IdHash(WStringView id) { return std::hash<WStringView>{}(id); }

bool HasId(const SyncObjList& list, size_t position, WStringView id)
{
    return position < list.size() && list[position] && list[position]->GetGoogleId() == id;
}

}  // namespace

void CSyncObjIdPositions::Clear()
{
    std::fill(slots_.begin(), slots_.end(), Slot{});
    count_ = 0;
}

void CSyncObjIdPositions::Reserve(size_t count)
{
    size_t slots = 16;
    // Finds the smallest power of two from 16 up that stays at most three-quarters full. For 100
    // ids the sizes go 16, 32, 64, 128 (room for 96), then 256.
    while (slots / 4 * 3 < count)
        slots *= 2;
    if (slots > slots_.size())
        Rehash(slots);
}

void CSyncObjIdPositions::Rehash(size_t slots)
{
    std::vector<Slot> old(slots, Slot{});
    old.swap(slots_);
    count_ = 0;
    if (old.empty())
        return;
    // From an empty slot on, each run of taken slots is met from its start,
    // so the positions of one hash are taken again in their order.
    size_t start = 0;
    // Insert keeps a quarter of the slots empty, so an empty slot always exists.
    while (old[start].position != kEmpty)
        ++start;
    for (size_t i = 0; i < old.size(); ++i) {
        const Slot& slot = old[(start + i) % old.size()];
        if (slot.position != kEmpty)
            Insert(slot.hash, slot.position);
    }
}

void CSyncObjIdPositions::Insert(size_t hash, size_t position)
{
    // The mask needs a power-of-two size, and the empty slots it keeps are what end every probe.
    if ((count_ + 1) > slots_.size() / 4 * 3)
        Rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].position != kEmpty)
        i = (i + 1) & mask;
    slots_[i] = Slot{hash, position};
    ++count_;
}

void CSyncObjIdPositions::AddFirst(const SyncObjList& list, WStringView id, size_t position)
{
    size_t found = 0;
    if (Find(list, id, found) != Lookup::kFound)
        Insert(IdHash(id), position);
}

void CSyncObjIdPositions::AddNew(WStringView id, size_t position) { Insert(IdHash(id), position); }

CSyncObjIdPositions::Lookup CSyncObjIdPositions::Find(const SyncObjList& list, WStringView id, size_t& position) const
{
    if (count_ == 0)
        return Lookup::kMissing;
    const size_t hash = IdHash(id);
    const size_t mask = slots_.size() - 1;
    Lookup lookup = Lookup::kMissing;
    // The probe runs on to the first empty slot instead of stopping at a match, so a later match
    // replaces an earlier one.
    for (size_t i = hash & mask; slots_[i].position != kEmpty; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.hash != hash)
            continue;
        if (HasId(list, slot.position, id)) {
            position = slot.position;
            lookup = Lookup::kFound;
        } else if (lookup == Lookup::kMissing) {
            lookup = Lookup::kStale;
        }
    }
    return lookup;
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
        // Each indexed pair advances changes_ when its id changes, and that is how the index
        // detects an id change on its next look-up.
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
    // When closed, the index is bypassed, so the list may change freely.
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

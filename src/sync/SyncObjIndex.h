#pragma once

// Finds the first pair of a list by its Google id without walking the list.
// The pairing passes look up a partner for every pair they visit; a walk each
// time made a run's cost grow with the square of its items.

#include "platform/Text.h"
#include "sync/SyncObj.h"

#include <cstdint>
#include <memory>
#include <vector>

using SyncObjList = std::vector<std::unique_ptr<CSyncObj>>;

// Positions in a list of pairs by their Google ids, keyed by the id's hash and
// checked against the pairs themselves: a run holds tens of thousands of ids,
// and a copy of each in an index would double what the ids cost.
class CSyncObjIdPositions {
public:
    enum class Lookup { kFound, kMissing, kStale };

    void Clear();
    void Reserve(size_t count);
    // Takes position for id unless a position of a pair with the same id is
    // there already: the first pair of an id wins.
    void AddFirst(const SyncObjList& list, WStringView id, size_t position);
    // Takes position for an id no pair of the list has.
    void AddNew(WStringView id, size_t position);
    // kFound with the position of id's pair (of several, the one taken last);
    // kMissing when no position was taken for id; kStale when positions were
    // taken for its hash but none of their pairs has id now (the list changed,
    // or two ids share a hash).
    Lookup Find(const SyncObjList& list, WStringView id, size_t& position) const;

private:
    static constexpr size_t kEmpty = SIZE_MAX;
    struct Slot {
        size_t hash = 0;
        size_t position = kEmpty;
    };
    void Insert(size_t hash, size_t position);
    void Rehash(size_t slots);

    // Open addressing with linear probing: one look-up touches one or two
    // cache lines where a node per position cost a division and a pointer
    // chase for every id of a load. Nothing is ever removed, so the positions
    // of one hash lie along its probe sequence in the order they were taken.
    std::vector<Slot> slots_;
    size_t count_ = 0;
};

class CSyncObjIdIndex {
public:
    explicit CSyncObjIdIndex(const SyncObjList& list) : list_(list) {}
    CSyncObjIdIndex(const CSyncObjIdIndex&) = delete;
    CSyncObjIdIndex& operator=(const CSyncObjIdIndex&) = delete;

    // Between Open and Close the list may only grow at its end and its pairs'
    // Google ids change only through CSyncObj; Find answers as a walk would.
    void Open();
    void Close();
    bool IsOpen() const { return open_; }

    // The first pair of the list whose Google id is id; null when none or id is
    // empty. Closed, it walks the list.
    CSyncObj* Find(WStringView id);

    // The index over the list while the scope lasts (nested scopes keep it open).
    class Scope {
    public:
        explicit Scope(CSyncObjIdIndex& index) : index_(index), opened_(!index.IsOpen())
        {
            if (opened_)
                index_.Open();
        }
        ~Scope()
        {
            if (opened_)
                index_.Close();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CSyncObjIdIndex& index_;
        bool opened_;
    };

private:
    CSyncObj* Walk(WStringView id) const;
    void Forget();
    // Takes the pairs appended since the last look-up into the index.
    void Extend();

    const SyncObjList& list_;
    bool open_ = false;
    // Position of the first pair of each Google id among the first indexed_ pairs.
    CSyncObjIdPositions first_;
    size_t indexed_ = 0;
    // Moved on by the indexed pairs whenever their Google ids change.
    uint64_t changes_ = 0;
    uint64_t changesSeen_ = 0;
};

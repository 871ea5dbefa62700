#pragma once

// Inside the data-file store only (the StorageBase*.cpp files): the free list
// that the heap, the transactions and the writes keep in step with the file.

#include "calendar/DataFileConstants.h"
#include "calendar/RecordFrame.h"
#include "calendar/StorageBase.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace datafile {

// A block's size must keep it within the data, so that reading its payload stays in the file.
inline bool BlockFitsInData(uint32_t size, uint32_t block, uint32_t end)
{
    return size >= kFreeBlockHeadSize && size <= end - block;
}

// Values in a growing array with the first (or last) index whose value
// reaches a bound found in logarithmic time: a max tree over the slots.
class MaxTree {
public:
    static constexpr size_t kNone = SIZE_MAX;

    void Clear()
    {
        leaves_ = 0;
        tree_.clear();
    }

    void Set(size_t i, uint32_t value)
    {
        if (i >= leaves_)
            Grow(i + 1);
        size_t node = leaves_ + i;
        tree_[node] = value;
        for (node /= 2; node > 0; node /= 2)
            tree_[node] = std::max(tree_[2 * node], tree_[2 * node + 1]);
    }

    // The lowest (or, with last, the highest) index whose value is at least bound.
    size_t Find(uint32_t bound, bool last) const
    {
        if (leaves_ == 0 || tree_[1] < bound)
            return kNone;
        size_t node = 1;
        while (node < leaves_) {
            const size_t first = last ? 2 * node + 1 : 2 * node;
            node = tree_[first] >= bound ? first : (first ^ 1);
        }
        return node - leaves_;
    }

private:
    void Grow(size_t n)
    {
        size_t leaves = std::max<size_t>(leaves_, 64);
        while (leaves < n)
            leaves *= 2;
        std::vector<uint32_t> tree(2 * leaves, 0);
        for (size_t i = 0; i < leaves_; ++i)
            tree[leaves + i] = tree_[leaves_ + i];
        for (size_t node = leaves - 1; node > 0; --node)
            tree[node] = std::max(tree[2 * node], tree[2 * node + 1]);
        tree_ = std::move(tree);
        leaves_ = leaves;
    }

    size_t leaves_ = 0;
    std::vector<uint32_t> tree_;
};

}  // namespace datafile

// The free list from its head as far as the walks have read it: the blocks
// freed in this session at its front, in the order they were pushed, then the
// blocks read from the file in list order. Every write of the store is
// mirrored into the heads held here, so they are the file's bytes (with a
// transaction's pending ones); the allocation and freeing steps move blocks in
// and out of the order as they relink them in the file. First fit is then the
// first block in this order of the size asked for, and only when there is none
// does the walk read on in the file, where the last walk stopped.
class CStorageBase::FreeList {
public:
    struct Node {
        FreeHead head;
        bool front = false;
        size_t slot = 0;
    };

    bool Valid() const { return valid_; }

    void Reset(uint32_t head)
    {
        Invalidate();
        valid_ = true;
        unread_ = head;
    }

    void Invalidate()
    {
        valid_ = false;
        nodes_.clear();
        front_.Clear();
        back_.Clear();
        frontBlocks_.clear();
        backBlocks_.clear();
        unread_ = 0;
        sizes_ = 0;
    }

    // The first block of the list not read yet, 0 when the list was read to its end.
    uint32_t Unread() const { return unread_; }
    void SetUnread(uint32_t block) { unread_ = block; }
    // The sizes of the blocks held, together: the part of the data they cover.
    uint64_t Sizes() const { return sizes_; }

    const Node* Find(uint32_t block) const
    {
        auto it = nodes_.find(block);
        return it == nodes_.end() ? nullptr : &it->second;
    }

    void PushFront(uint32_t block, const FreeHead& head) { Insert(block, head, true); }

    // A block read from the file behind the last one held.
    void PushBack(uint32_t block, const FreeHead& head)
    {
        Insert(block, head, false);
        unread_ = head.next;
    }

    void Remove(uint32_t block)
    {
        auto it = nodes_.find(block);
        if (it == nodes_.end())
            return;
        SetSize(it->second, 0);
        Blocks(it->second)[it->second.slot] = 0;
        nodes_.erase(it);
    }

    // A split block's remainder takes its place in the list.
    void Replace(uint32_t block, uint32_t by, const FreeHead& head)
    {
        auto it = nodes_.find(block);
        if (it == nodes_.end())
            return;
        Node node = it->second;
        nodes_.erase(it);
        Blocks(node)[node.slot] = by;
        SetSize(node, head.size);
        node.head = head;
        nodes_.emplace(by, node);
    }

    // The first block held of at least size bytes, 0 for none.
    uint32_t FirstFit(uint32_t size) const
    {
        // Pushed blocks come first, the last pushed the first of all.
        size_t i = front_.Find(size, true);
        if (i != datafile::MaxTree::kNone)
            return frontBlocks_[i];
        i = back_.Find(size, false);
        return i != datafile::MaxTree::kNone ? backBlocks_[i] : 0;
    }

    // The last block held in list order, 0 for none.
    uint32_t Last() const
    {
        size_t i = back_.Find(1, true);
        if (i != datafile::MaxTree::kNone)
            return backBlocks_[i];
        i = front_.Find(1, false);
        return i != datafile::MaxTree::kNone ? frontBlocks_[i] : 0;
    }

    // Mirrors a write into the heads it covers. A write that is no step of
    // the heap's own changes has no business in a free block: the list is
    // dropped, and read again from the file.
    void Patch(uint32_t position, const uint8_t* bytes, size_t n, bool heapChange)
    {
        if (!valid_ || nodes_.empty())
            return;
        const uint64_t end = uint64_t(position) + n;
        auto it = nodes_.lower_bound(
            position >= datafile::kFreeBlockHeadSize ? position - (datafile::kFreeBlockHeadSize - 1) : 0);
        for (; it != nodes_.end() && it->first < end; ++it) {
            const uint64_t from = std::max<uint64_t>(position, it->first);
            const uint64_t to = std::min<uint64_t>(end, uint64_t(it->first) + datafile::kFreeBlockHeadSize);
            if (from >= to)
                continue;
            if (!heapChange) {
                Invalidate();
                return;
            }
            Node& node = it->second;
            uint8_t raw[datafile::kFreeBlockHeadSize];
            PutLe32(raw, node.head.size);
            PutLe32(raw + 4, node.head.previousSize);
            raw[8] = node.head.flags;
            PutLe32(raw + 9, node.head.next);
            PutLe32(raw + 13, node.head.previous);
            std::memcpy(raw + (from - it->first), bytes + (from - position), size_t(to - from));
            node.head.previousSize = GetLe32(raw + 4);
            node.head.flags = raw[8];
            node.head.next = GetLe32(raw + 9);
            node.head.previous = GetLe32(raw + 13);
            // The heap marks a block in use only once it left the list.
            if (node.head.flags & 1) {
                Invalidate();
                return;
            }
            SetSize(node, GetLe32(raw));
        }
    }

private:
    std::vector<uint32_t>& Blocks(const Node& node) { return node.front ? frontBlocks_ : backBlocks_; }

    void Insert(uint32_t block, const FreeHead& head, bool front)
    {
        Node node;
        node.front = front;
        node.slot = Blocks(node).size();
        Blocks(node).push_back(block);
        SetSize(node, head.size);
        node.head = head;
        nodes_[block] = node;
    }

    void SetSize(Node& node, uint32_t size)
    {
        sizes_ = sizes_ - node.head.size + size;
        node.head.size = size;
        (node.front ? front_ : back_).Set(node.slot, size);
    }

    bool valid_ = false;
    std::map<uint32_t, Node> nodes_;
    datafile::MaxTree front_;
    datafile::MaxTree back_;
    std::vector<uint32_t> frontBlocks_;
    std::vector<uint32_t> backBlocks_;
    uint32_t unread_ = 0;
    uint64_t sizes_ = 0;
};

#include "StandinCollection.h"

#include "StandinUtil.h"

namespace standin {

Item::Item(std::string id, int64_t serial, std::string sortKey, rapidjson::Document doc)
    : id_(std::move(id)), serial_(serial), sortKey_(std::move(sortKey)), doc_(std::move(doc))
{}

rapidjson::Document& Item::Edit()
{
    listTextValid_ = false;
    return doc_;
}

void Item::Replace(rapidjson::Document doc)
{
    listTextValid_ = false;
    doc_ = std::move(doc);
}

std::string_view Item::ListText(const Selector* itemSelector, const std::string& selectionKey) const
{
    if (!listTextValid_ || listKey_ != selectionKey) {
        listText_ = WriteListItemJson(doc_, itemSelector);
        listKey_ = selectionKey;
        listTextValid_ = true;
    }
    return listText_;
}

Item* Collection::Find(const std::string& id)
{
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : it->second.get();
}

const Item* Collection::Find(const std::string& id) const { return const_cast<Collection*>(this)->Find(id); }

Item& Collection::Insert(const std::string& id, int64_t serial, const std::string& sortKey, rapidjson::Document doc)
{
    Erase(id);
    auto item = std::make_unique<Item>(id, serial, sortKey, std::move(doc));
    Item& added = *item;
    byKey_[added.SortKey()] = &added;
    bySerial_[serial] = &added;
    byId_[id] = std::move(item);
    return added;
}

bool Collection::Erase(const std::string& id)
{
    auto it = byId_.find(id);
    if (it == byId_.end())
        return false;
    byKey_.erase(it->second->SortKey());
    bySerial_.erase(it->second->Serial());
    byId_.erase(it);
    return true;
}

void Collection::MoveInList(Item& item, const std::string& sortKey)
{
    byKey_.erase(item.sortKey_);
    item.sortKey_ = sortKey;
    byKey_[item.sortKey_] = &item;
}

void Collection::Clear()
{
    byKey_.clear();
    bySerial_.clear();
    byId_.clear();
}

void Collection::WalkAfter(const std::string& after, const std::function<bool(const Item&)>& visit) const
{
    for (auto it = after.empty() ? byKey_.begin() : byKey_.upper_bound(after); it != byKey_.end(); ++it) {
        if (!visit(*it->second))
            return;
    }
}

void Collection::WalkInCreationOrder(const std::function<void(const Item&)>& visit) const
{
    for (const auto& [serial, item] : bySerial_)
        visit(*item);
}

}  // namespace standin

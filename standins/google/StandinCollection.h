#pragma once

// One collection type for the stand-in's resources (the events of a calendar,
// the tasks of a task list): items by id, kept in list order so that a page is
// a walk from the page token on, and in creation order for the state file.

#include <rapidjson/document.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace standin {

struct Selector;

class Item {
public:
    Item(std::string id, int64_t serial, std::string sortKey, rapidjson::Document doc);

    const std::string& Id() const { return id_; }
    int64_t Serial() const { return serial_; }
    const std::string& SortKey() const { return sortKey_; }
    const rapidjson::Document& Doc() const { return doc_; }
    // For a change of the resource; the text written for lists is made again.
    rapidjson::Document& Edit();
    void Replace(rapidjson::Document doc);

    // The "updated" time in milliseconds, as paging by updatedMin reads it.
    int64_t updatedMs = 0;
    // What Google keeps beyond what its API shows or takes: the time of day of a
    // task's "due" as Google's own apps set it ("T15:30:00.000Z"; "" none).
    std::string dueTime;

    // The resource as a list reply writes it (through the selector's "items"
    // part), made once per selection and kept until the resource changes.
    std::string_view ListText(const Selector* itemSelector, const std::string& selectionKey) const;

private:
    friend class Collection;
    std::string id_;
    int64_t serial_;
    std::string sortKey_;
    rapidjson::Document doc_;
    mutable std::string listText_;
    mutable std::string listKey_;
    mutable bool listTextValid_ = false;
};

class Collection {
public:
    Item* Find(const std::string& id);
    const Item* Find(const std::string& id) const;
    size_t Size() const { return byId_.size(); }

    // Adds or replaces the item of that id.
    Item& Insert(const std::string& id, int64_t serial, const std::string& sortKey, rapidjson::Document doc);
    bool Erase(const std::string& id);
    void Clear();
    // The item takes another place in list order; its creation order stays.
    void MoveInList(Item& item, const std::string& sortKey);

    // Every item in list order whose key follows `after` ("" from the start);
    // the walk ends when visit returns false.
    void WalkAfter(const std::string& after, const std::function<bool(const Item&)>& visit) const;
    // Every item in creation order.
    void WalkInCreationOrder(const std::function<void(const Item&)>& visit) const;
    template <typename Visit>
    void EditAll(Visit visit)
    {
        for (auto& [id, item] : byId_)
            visit(*item);
    }

private:
    std::unordered_map<std::string, std::unique_ptr<Item>> byId_;
    std::map<std::string, Item*, std::less<>> byKey_;
    std::map<int64_t, Item*> bySerial_;
};

}  // namespace standin

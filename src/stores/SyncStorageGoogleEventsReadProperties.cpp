// The extended properties of Google's event read into its event or an
// occurrence: item type, tags, hidden and locked.

#include "stores/SyncStorageGoogleEventsReadHelpers.h"

#include "calendar/EventInstance.h"
#include "calendar/ItemTypeMan.h"
#include "calendar/ItemTypeObj.h"
#include "google/LibicalSupport.h"
#include "sync/SyncRun.h"

using namespace eventread;

// Reads the "shared" group only when the user is the organizer, then always reads the "private"
// group. Because private is read second, its type and tags replace shared ones when both are
// present. The flags are only ever set here, never cleared, and the result is always S_OK.
HRESULT CSyncStorageGoogleEvents::ReadExtendedProperties(CSyncObj& object, CEventInstance* occurrence,
                                                         JsonHandle properties)
{
    // Shared properties are the organizer's: an inviter cannot lock, hide or
    // retype the user's copy of an event.
    const CSyncExtraInfo* info = occurrence ? occurrence->GetSyncExtraInfo() : nullptr;
    // An occurrence that has sync extra info is judged by its own flags. Without an occurrence or
    // its info, the item's flags decide.
    const bool organizer =
        info ? info->HasSyncFlags(kOccurrenceOrganizerSelf) : (object.itemFlags & kSyncItemOrganizerSelf) != 0;
    if (organizer)
        ReadCustomProperties(object, occurrence, properties, "shared");
    ReadCustomProperties(object, occurrence, properties, "private");
    // a stored record's key, taken later, comes first
    if (!occurrence && object.keyText.empty())
        object.keyText = KeyPropertyOf(properties);
    return S_OK;
}

HRESULT CSyncStorageGoogleEvents::ReadCustomProperties(CSyncObj& object, CEventInstance* occurrence,
                                                       JsonHandle properties, const char* group)
{
    JsonHandle values = CParserJSON::GetSubObject(properties, group);
    // A missing group, a group that is not an object, or an item that is not an event leaves
    // everything as it was.
    if (!values || !CParserJSON::IsObject(values) || CBaseObj::GetKindOf(object.GetItem()) != kItemKindEvent)
        return S_OK;
    auto& event = static_cast<CEventObj&>(*object.GetItem());
    // Found in one pass over the group's members, by names made once.
    enum { kType, kTags, kHidden, kLocked, kCount };
    // These function-local statics are built on the first call, so kViews keep pointing into
    // kNames. Their order must follow the enum, because FindMembers fills found by the same index.
    static const std::string kNames[kCount] = {GetCustomPropertyName(0), GetCustomPropertyName(9),
                                               GetCustomPropertyName(1), GetCustomPropertyName(2)};
    static const std::string_view kViews[kCount] = {kNames[kType], kNames[kTags], kNames[kHidden], kNames[kLocked]};
    JsonHandle found[kCount];
    CParserJSON::FindMembers(values, kViews, kCount, found);

    const WString typeName = CParserJSON::GetStringW(found[kType]);
    if (!typeName.empty()) {
        const CTypeObj* type = nullptr;
        // The type is looked up in the local store's item type manager if it has one, otherwise
        // through the store itself. With no run or no local store it stays null, and only the name
        // is stored.
        if (const ISyncRun* run = GetRun()) {
            CSyncStorageBase* local = run->GetLocalStore();
            if (const CItemTypeMan* types = local ? local->GetItemTypeMan() : nullptr)
                type = types->FindByName(typeName);
            else if (local)
                type = local->FindItemType(typeName);
        }
        if (!occurrence) {
            if (type)
                event.SetItemType(type);
            else
                event.SetItemTypeName(nullptr, typeName);
            event.SetChangeFlags(kChangeItemTypeFromGoogle);
        } else if (object.IsOccurrenceOnly() || typeName != event.GetItemTypeName()) {
            if (type)
                occurrence->SetItemType(1, type);
            else
                occurrence->SetItemTypeName(1, typeName);
            event.SetChangeFlags(kChangeItemTypeFromGoogle);
        }
    }
    // Tags, hidden and locked apply to the series alone.
    if (occurrence)
        return S_OK;
    const WString tags = CParserJSON::GetStringW(found[kTags]);
    if (!tags.empty()) {
        event.SetTags(tags);
        event.SetChangeFlags(kChangeTagsFromGoogle);
    }
    // Hidden is read only when hiddenFlag_ is set. A zero or missing number leaves the flag as it
    // is.
    if (hiddenFlag_ && NumberOf(found[kHidden]) != 0)
        event.SetStateFlags(kStateHidden);
    if (NumberOf(found[kLocked]) != 0)
        event.SetStateFlags(kStateLocked);
    return S_OK;
}

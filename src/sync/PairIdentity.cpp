#include "sync/PairIdentity.h"

#include "framework/SupportUtilities.h"

WString KeyOfGoogleItem(WStringView listId, WStringView googleId)
{
    if (googleId.empty())
        return WString();
    // An event's id is the same in every calendar it is on (a guest's copy):
    // the calendar keeps the keys of its copies apart.
    std::string name = platform::ToUtf8Lenient(listId);
    name += '\0';
    name += platform::ToUtf8Lenient(googleId);
    return MakeNamedId(name);
}

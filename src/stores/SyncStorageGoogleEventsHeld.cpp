#include "stores/SyncStorageGoogleEvents.h"

#include "calendar/ByteStream.h"
#include "calendar/EventObj.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "platform/ArchiveException.h"
#include "platform/Text.h"
#include "sync/SyncObj.h"
#include "sync/SyncRun.h"
#include "sync/SyncStateHeld.h"

#include <algorithm>
#include <new>
#include <string>

// An event's copy of what both sides held (SyncStateHeld.h), after the
// CRC-32 of its Google id: the pair's item flags and colour, Google's form of
// the event (flags; its bounds' zones; its reminders' leads and methods; a
// series' zone), then the event as the data file writes it.

namespace {

constexpr uint8_t kFormKnown = 0x1;
constexpr uint8_t kFormDates = 0x2;
constexpr uint8_t kFormZonesKnown = 0x4;
constexpr uint8_t kFormUseDefault = 0x8;
// Google's form of an event as a copy keeps it, its zones by name.
struct HeldForm {
    uint8_t flags = 0;
    std::string startZone;
    std::string endZone;
    uint8_t reminderCount = 0;
    uint16_t reminders[2 * CSyncStorageGoogleEvents::kMaxReminderOverrides] = {};
    std::string seriesZone;

    void Write(CByteStream& out) const
    {
        out.WriteByte(flags);
        WriteName(out, startZone);
        WriteName(out, endZone);
        out.WriteByte(reminderCount);
        for (uint8_t i = 0; i < 2 * reminderCount; ++i)
            out.WriteShort(reminders[i]);
        WriteName(out, seriesZone);
    }
    void Read(CByteStream& in)
    {
        in.ReadByte(flags);
        ReadName(in, startZone);
        ReadName(in, endZone);
        in.ReadByte(reminderCount);
        if (reminderCount > CSyncStorageGoogleEvents::kMaxReminderOverrides)
            throw CArchiveException(CArchiveException::genericException);
        for (uint8_t i = 0; i < 2 * reminderCount; ++i)
            in.ReadShort(reminders[i]);
        ReadName(in, seriesZone);
    }
    static void WriteName(CByteStream& out, const std::string& name)
    {
        const uint8_t length = static_cast<uint8_t>(std::min<size_t>(name.size(), 255));
        out.WriteByte(length).Write(name.data(), length);
    }
    static void ReadName(CByteStream& in, std::string& name)
    {
        uint8_t length = 0;
        in.ReadByte(length);
        name.resize(length);
        if (length && in.Read(name.data(), length) != length)
            throw CArchiveException(CArchiveException::endOfFile);
    }
};

// The copy's head up to its form, and the form.
struct HeldHead {
    uint32_t idCrc = 0;
    uint32_t itemFlags = 0;
    uint8_t colorId = 0;
    HeldForm form;

    void Read(CByteStream& in)
    {
        in.ReadInt(idCrc).ReadInt(itemFlags).ReadByte(colorId);
        form.Read(in);
    }
};

// A copy's bytes to read, borrowed.
struct HeldIn {
    std::string bytes;
    CByteStream in;
    explicit HeldIn(std::string_view held) : bytes(held)
    {
        in.AttachBorrowed(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    }
};

}  // namespace

bool CSyncStorageGoogleEvents::WriteHeldCopy(const CSyncObj& local, std::string_view before, CByteStream& out) const
{
    const CEventObj* event = EventOf(local);
    if (!event || event->IsDeleted() || local.IsOccurrenceOnly() || local.HasNoGoogleId())
        return false;
    const WString& id = local.GetGoogleId();
    HeldForm form;
    const GoogleCopy* known = FindGoogleCopy(id);
    if (!(known && known->Known()) && local.googleForm != 0 && local.googleForm <= sharedCopies_.size())
        known = &sharedCopies_[local.googleForm - 1];
    if (known && known->Known()) {
        // as this run read Google's copy, or sent it
        const GoogleForm& f = known->form;
        const std::string* start = ZoneName(f.bounds.startZone);
        const std::string* end = ZoneName(f.bounds.endZone);
        form.flags = (f.known ? kFormKnown : 0) | (f.bounds.dates ? kFormDates : 0) |
                     (f.bounds.zonesKnown && start && end ? kFormZonesKnown : 0) | (f.useDefault ? kFormUseDefault : 0);
        if (start && end) {
            form.startZone = *start;
            form.endZone = *end;
        }
        form.reminderCount = f.reminderCount;
        for (uint8_t i = 0; i < f.reminderCount; ++i) {
            form.reminders[2 * i] = f.reminders[i].minutes;
            form.reminders[2 * i + 1] = f.reminders[i].method;
        }
        form.seriesZone = platform::ToUtf8Lenient(known->zone);
    } else if (!before.empty()) {
        // Google's copy unchanged since the last run kept it
        try {
            HeldIn kept(before);
            HeldHead head;
            head.Read(kept.in);
            form = head.form;
        } catch (const CArchiveException&) {
            form = HeldForm();
        }
    }
    out.WriteInt(syncstate::HeldIdCrc(id)).WriteInt(local.itemFlags).WriteByte(local.colorId);
    form.Write(out);
    syncstate::AppendHeldRecord(*event, out);
    return true;
}

bool CSyncStorageGoogleEvents::ReadHeldCopy(const CSyncObj& object)
{
    ISyncRun* run = GetRun();
    const WString& id = object.GetGoogleId();
    // Google listed it, or this run changed it: Google's copy is another now
    if (!run || object.HasNoGoogleId() || changedIds_.count(id) || IsUnreadableId(id))
        return false;
    if (const CSyncObj* loaded = run->FindLoadedGoogleObject(id); loaded && !loaded->IsOccurrenceOnly())
        return false;
    const std::string_view held = run->StoredHeldCopy(object);
    if (held.empty())
        return false;
    const HRESULT hr = ReadHeldCopy(object, held);
    if (hr != S_OK)
        LOG_WARNING_TEXT(hr, id);
    return hr == S_OK;
}

HRESULT CSyncStorageGoogleEvents::ReadHeldCopy(const CSyncObj& object, std::string_view held)
{
    const WString& id = object.GetGoogleId();
    auto copy = std::make_unique<CSyncObj>(kItemKindEvent, 0, id, NewEventItem());
    HeldHead head;
    try {
        HeldIn kept(held);
        head.Read(kept.in);
        CEventObj* event = EventOf(*copy);
        if (head.idCrc != syncstate::HeldIdCrc(id) || !event)
            return E_UNUSABLE_DATA;
        event->ReadRecord(kept.in);
    } catch (const std::bad_alloc&) {
        return E_PLAIN_OUT_OF_MEMORY;
    } catch (...) {
        // a record the data file's reader refuses
        return E_UNUSABLE_DATA;
    }
    copy->itemFlags = head.itemFlags;
    copy->colorId = head.colorId;
    const HeldForm& f = head.form;
    GoogleCopy& known = googleCopies_[id];
    known = GoogleCopy{};
    known.form.known = (f.flags & kFormKnown) != 0;
    known.form.bounds.dates = (f.flags & kFormDates) != 0;
    known.form.bounds.zonesKnown = (f.flags & kFormZonesKnown) != 0;
    known.form.bounds.startZone = ZoneIndexOf(f.startZone);
    known.form.bounds.endZone = ZoneIndexOf(f.endZone);
    known.form.useDefault = (f.flags & kFormUseDefault) != 0;
    known.form.reminderCount = f.reminderCount;
    for (uint8_t i = 0; i < known.form.reminderCount; ++i)
        known.form.reminders[i] = {f.reminders[2 * i], f.reminders[2 * i + 1]};
    known.zone = platform::ToUtf16Lenient(f.seriesZone);
    // as a read of a timed series gives it, for its occurrences read alone
    const CEventObj& event = *EventOf(*copy);
    if (event.HasStateFlags(kStateRecurring) && !(copy->itemFlags & kSyncItemAllDay))
        known.firstStart = event.GetStart();
    readCopy_ = std::move(copy);
    return S_OK;
}

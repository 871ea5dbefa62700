#pragma once

// What both sides held of each pair at the end of the run that wrote the
// state, a stream beside the kind's own ("EVT.held" beside "EVT"), written
// in the same commit as the records it goes with. An item Google does not
// list as changed since that run still holds on Google what its copy here
// holds, so a desktop edit of it is compared with this copy rather than with
// one read from Google first: the patch goes at once.
//
// A copy is the data file's item as it stood then, as the data file writes
// it, after a head the Google store writes: the CRC-32 of the pair's Google
// id, then what Google holds of the item in a form of its own (the events
// store's bounds, zones and reminder methods). A state from before the stream,
// a pair without a copy, or a stream that fails its check reads as no copy,
// and the edit reads Google's as before.
//
// Layout (little-endian): magic "QHLD"; version 1; the data file's creation
// time (OLE date); the state's Google time (FILETIME, as the kind's stream
// holds it); the number of records of the kind's stream; for each record in
// that order, the length of its copy (0: none) and the copy; last, the CRC-32
// of every byte before it.

#include "calendar/ByteStream.h"
#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace syncstate {

struct HeldStreamHead {
    double created = 0.0;
    FILETIME googleTime{};
    uint32_t count = 0;
};

// Where a record's copy lies in the stream's bytes; length 0: none.
struct HeldSpan {
    uint32_t at = 0;
    uint32_t length = 0;
};

inline constexpr size_t kHeldHeadBytes = 4 + 4 + 8 + 8 + 4;
// Nothing larger is written or read: with the records of so many pairs
// (about 190,000), the state's file stays within what a run reads.
inline constexpr uint64_t kMaxHeldBytes = 64u << 20;
// What a copy usually takes, with room, for the check that a state can be written.
inline constexpr uint64_t kHeldCopyRoom = 512;

// The stream of a kind: "EVT.held", "TSK.held", or null.
const char16_t* HeldStreamNameOf(int32_t kind);

// The stream's fixed head.
std::vector<uint8_t> BuildHeldHead(const HeldStreamHead& head);
// 0 and each record's span when bytes are a sound stream with that head;
// E_UNUSABLE_DATA otherwise.
HRESULT ReadHeldSpans(const std::vector<uint8_t>& bytes, const HeldStreamHead& expected, std::vector<HeldSpan>& spans);

// The item's record as the data file writes it, after out's head: without its
// key (the pair's is its record's), padded as a record that begins its stream.
template <class Item>
void AppendHeldRecord(const Item& item, CByteStream& out)
{
    Item written(item);
    written.SetSyncKey(u"");
    CByteStream record;
    written.WriteRecord(record);
    out.Write(record.GetData(), record.GetLength());
}

// The CRC-32 a copy starts with, of the Google id's UTF-16 code units.
uint32_t HeldIdCrc(WStringView googleId);
// The copy when it starts with that id's CRC-32; empty otherwise.
std::string_view HeldCopyFor(std::string_view copy, WStringView googleId);

}  // namespace syncstate

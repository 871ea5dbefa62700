#pragma once

// The note of the new items a run is sending to Google, a stream beside the
// kind's own in the sync-state file ("TSK.sent" beside "TSK"). A run writes it
// before its first insert goes out, and it goes with the state a run writes
// once both sides are saved: while it is there, a run that sent inserts did
// not finish, and the note names what such runs sent. Google Tasks chooses a
// task's id, so only this tells a task such a run made, and the user then
// deleted on Google, from an equal one the user made and deleted there.
//
// Layout (little-endian): magic "QSNT"; version 2; the data file's creation
// time (OLE date); Google's time before the first of the inserts (FILETIME,
// UTC; the computer's wall-clock time in version 1, still read); the number of key texts, then each as a length and that many
// bytes of UTF-8 (the local items the inserts were sent for); last, the CRC-32
// of every byte before it.

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace syncstate {

struct SentInserts {
    // Nothing larger is a note.
    static constexpr size_t kMaxNoteBytes = 16u << 20;
    // Nor is a longer text one of its key texts.
    static constexpr uint32_t kMaxKeyBytes = 64u << 10;

    FILETIME since{};
    std::vector<WString> keyTexts;

    // Whether the note names the local item of that key text (ignoring case, as the records do).
    bool Names(WStringView keyText) const;
    // Adds what a further run sends: its items, and the earlier of the two times.
    void Add(const FILETIME& sentSince, WStringView keyText);
};

// The note's stream of a kind: "EVT.sent", "TSK.sent", or null.
const char16_t* SentStreamNameOf(int32_t kind);

std::vector<uint8_t> BuildSentNote(const SentInserts& sent, double created);
// 0 when bytes are a sound note written for the data file of that creation
// time, which sent then holds; E_UNUSABLE_DATA otherwise.
HRESULT ReadSentNote(const std::vector<uint8_t>& bytes, double created, SentInserts& sent);

}  // namespace syncstate

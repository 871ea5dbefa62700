#pragma once

// The check stream beside a kind's stream of the sync-state file ("EVT.check"
// beside "EVT", "TSK.check" beside "TSK"), written with every save. It holds
// the size and CRC-32 of the kind's stream as written, so that a damaged state
// is never taken for a sound one, and the whole key text and Google id of each
// record whose own fields had to cut them or could not hold them in the ANSI
// code page. The kind's stream keeps its layout byte for byte: a reader that
// knows only that stream reads it as before, and a file without a check stream
// (written before there was one) is read as it is.
//
// Layout (little-endian): magic "QCHK"; version 1; the kind's stream's size
// (8 bytes) and CRC-32; the number of whole-text entries, then each entry: the
// record's index in the stream, the key text and the Google id, each a length
// and that many bytes of UTF-8; last, the CRC-32 of every byte before it.

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace syncstate {

// The check stream of a kind: "EVT.check", "TSK.check", or null.
const char16_t* CheckStreamNameOf(int32_t kind);

// Whether a record's text field holds the text whole: cut to its room or
// carried through the ANSI code page, it reads back the same.
bool FieldHoldsWhole(WStringView text);
// The text as a record's field holds it.
WString FieldTextOf(WStringView text);

// The whole texts of one record.
struct WholeRecordTexts {
    uint32_t index = 0;
    WString keyText;
    WString googleId;
};

class CSyncStateCheck {
public:
    // Nothing larger is a check stream.
    static constexpr size_t kMaxCheckBytes = 64u << 20;
    // Nor is a longer text one of its entries.
    static constexpr uint32_t kMaxTextBytes = 64u << 10;

    // Keeps the record's texts when a field cannot hold either of them whole.
    void AddRecord(uint32_t index, WStringView keyText, WStringView googleId);
    // The check stream for the kind's stream as written: its size and CRC-32.
    std::vector<uint8_t> Build(uint64_t stateSize, uint32_t stateCrc) const;
    // 0 when the check stream fits the kind's stream (the whole texts are then
    // taken), E_UNUSABLE_DATA when either is damaged.
    HRESULT Verify(const std::vector<uint8_t>& checkBytes, const uint8_t* stateBytes, size_t stateSize);

    const std::vector<WholeRecordTexts>& GetWholeTexts() const { return wholeTexts_; }

private:
    std::vector<WholeRecordTexts> wholeTexts_;
};

}  // namespace syncstate

#pragma once

// The check stream beside a kind's stream of the sync-state file ("EVT.check"
// beside "EVT", "TSK.check" beside "TSK"), written with every save. It holds
// the size and CRC-32 of the kind's stream as written and of its header (up to
// the record count), so that a damaged state is never taken for a sound one
// while a run that needs only the header reads no more; the data file's own
// last-sync times, besides the one the stream holds, that the state goes with
// (the writing run may move that time on before it writes the state again);
// and the whole key text and Google id of each record whose own fields
// had to cut them or could not hold them in the ANSI code page. The kind's
// stream keeps its layout byte for byte: a reader that knows only that stream
// reads it as before, and a file without a check stream (written before there
// was one) is read as it is.
//
// The stamps the data file was seen to hold, newest first, each with the zone
// its wall-clock times were written in meanwhile, go with it (RunClock.h): a
// copy of the data file put back finds the zone of its times by its stamp.
//
// Layout (little-endian): magic "QCHK"; version 3; the kind's stream's size
// (8 bytes) and CRC-32; its header's size and CRC-32; two more data-file
// last-sync times (FILETIMEs, zero for none); the number of whole-text
// entries, then each entry: the record's index in the stream, the key text and
// the Google id, each a length and that many bytes of UTF-8; the number of
// stamps kept (at most 32), then each: the stamp (FILETIME) and the zone (IANA
// id, a length and that many bytes of UTF-8); last, the CRC-32 of every byte
// before it. Version 2, still read, has no stamps; version 1 neither the
// header's figures nor the data-file times.

#include "platform/Text.h"
#include "platform/WinTypes.h"
#include "sync/RunClock.h"
#include "sync/StructuredStorage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace syncstate {

// The check stream of a kind: "EVT.check", "TSK.check", or null.
const char16_t* CheckStreamNameOf(int32_t kind);

// Whether every code page holds the text as it is: ASCII without zeros.
bool IsPlainAscii(WStringView text);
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

// The data file's own last-sync times, besides the one in the stream, that a
// state goes with; zero for none.
using DataFileTimes = std::array<FILETIME, 2>;

// What the check stream says of the kind's stream.
struct StreamSums {
    uint64_t size = 0;
    uint32_t crc = 0;
    // The header's bytes and their CRC; 0 and 0 in a version 1 check.
    uint32_t headerSize = 0;
    uint32_t headerCrc = 0;
};

class CSyncStateCheck {
public:
    // Nothing larger is a check stream.
    static constexpr size_t kMaxCheckBytes = 64u << 20;
    // Nor is a longer text one of its entries.
    static constexpr uint32_t kMaxTextBytes = 64u << 10;
    // Nor a longer zone name (the longest IANA id has 30 characters).
    static constexpr size_t kMaxZoneName = 64;

    // Keeps the record's texts when a field cannot hold either of them whole.
    void AddRecord(uint32_t index, WStringView keyText, WStringView googleId);
    // The check stream for the kind's stream as written.
    std::vector<uint8_t> Build(const StreamSums& sums, const DataFileTimes& dataFileTimes,
                               const std::vector<StampZone>& stamps) const;
    // 0 when checkBytes are a sound check stream, whose figures and whole texts
    // are then held; E_UNUSABLE_DATA otherwise.
    HRESULT Read(const std::vector<uint8_t>& checkBytes);
    // Read, and 0 only when the kind's stream is the one the check was written for.
    HRESULT Verify(const std::vector<uint8_t>& checkBytes, const uint8_t* stateBytes, size_t stateSize);

    const StreamSums& GetSums() const { return sums_; }
    // Whether the check holds the header's own figures (version 2).
    bool HasHeaderSum() const { return sums_.headerSize != 0; }
    const DataFileTimes& GetDataFileTimes() const { return dataFileTimes_; }
    const std::vector<WholeRecordTexts>& GetWholeTexts() const { return wholeTexts_; }
    const std::vector<StampZone>& GetStampZones() const { return stamps_; }

private:
    StreamSums sums_;
    DataFileTimes dataFileTimes_{};
    std::vector<WholeRecordTexts> wholeTexts_;
    std::vector<StampZone> stamps_;
};

// The whole stream, of at most limit bytes (else E_UNUSABLE_DATA); its
// position is at its start again afterwards.
HRESULT ReadWholeStream(StructuredStorage::Stream& stream, std::vector<uint8_t>& bytes, uint64_t limit);
// A stream of the top storage, whole: S_OK with its bytes, S_FALSE when there
// is none, E_UNUSABLE_DATA when it holds more than limit bytes or reads short,
// or the read's failure.
HRESULT ReadNamedStream(StructuredStorage& storage, WStringView name, uint64_t limit, std::vector<uint8_t>& bytes);
// The kind's check stream (in the top storage): S_OK with its bytes, S_FALSE
// when there is none, as in a file written before there was one, or the
// read's failure.
HRESULT ReadCheckStream(StructuredStorage& storage, int32_t kind, std::vector<uint8_t>& bytes);
// S_OK when the kind's stream fits its check stream's bytes, compared whole.
HRESULT VerifyWholeStream(StructuredStorage::Stream& stream, const std::vector<uint8_t>& checkBytes,
                          CSyncStateCheck& check);
// S_OK when the kind's stream (in the top storage) fits its check stream,
// compared whole; S_FALSE when it has none; E_UNUSABLE_DATA or the read's
// failure otherwise.
HRESULT CheckKindStream(StructuredStorage& storage, int32_t kind, StructuredStorage::Stream& stream);

}  // namespace syncstate

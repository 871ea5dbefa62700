#pragma once

// The clock of one kind's run: which zone each wall-clock time the run meets
// is in. The data file holds wall-clock times, Google and every guest hold
// instants, and the sync state holds instants with the zones they came from:
// a wall time and an instant are different types here, and a zone is the only
// bridge between them.
//
// The computer's zone is taken once, as the call of the worker starts, for
// both kinds (a laptop that lands while a run goes leaves the change to the
// next run). The zone the data file's times are written in is decided once a
// run, and in this order (the manager asks; CSyncManBase::DecideDataFileZone):
// 1. the sync state is the data file's own: the zone in which the state's
//    record of the data file's stamp shows as the stamp the file holds;
// 2. the state kept the file's stamp among those it saw written, with the
//    zone of each (a copy of the data file put back finds its own); where
//    the kind's state of this calendar or task list does not, its state of
//    another one of the same data file (a list chosen anew) may;
// 3. the zone in which the data file's items agree with their Google copies:
//    the computer's where any item agrees in it (the others are the user's
//    moves), else of the zones the run knows of, else of the main zone of
//    every region;
// 4. the zone the other kind's run of the call was told;
// 5. the computer's, where nothing tells.
// Once the run saved the data file, its times are the computer's. Nothing of
// it is kept in the data file: its header's bytes beside the stamps are the
// host's. What the user typed since the data file's last run carries the
// computer's clock (CSyncManBase::TypedSinceTheLastRun).

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <vector>

// A time as a wall clock shows it, in a zone the holder knows.
struct WallTime {
    FILETIME at{};
};
// A point in time, the same in every zone (UTC).
struct Instant {
    FILETIME at{};
};

// A stamp the data file held (its raw sync time) and the zone its times were
// written in while it held it.
struct StampZone {
    FILETIME stamp{};
    WString zone;
};

// A data-file time and the instant Google holds for the same thing.
struct ZoneSample {
    WallTime dataFile;
    Instant google;
};

// What one call of the worker knows of the clock for both kinds' runs: the
// computer's zone as the call took it, and the zone a kind's run found the
// data file's times in by what told it, which the other kind takes where
// nothing of its own tells (one data file, written by the same runs).
struct CallClock {
    CallClock();
    WString computerZone;
    bool told = false;
    WString toldZone;
};

class CRunClock {
public:
    // Stamps kept, newest first.
    static constexpr size_t kMaxStampZones = 32;

    // The data file's zone is the computer's until a run forgets it.
    CRunClock();

    // The computer's zone as the run took it (IANA id; empty when it has none).
    const WString& ComputerZone() const { return computerZone_; }
    // The run is part of a call of the worker: it takes the call's computer
    // zone, and shares what tells the data file's zone with the other kind.
    void JoinCall(CallClock& call);

    // A wall time in a zone ("" the computer's) as an instant, and back. Zero
    // stays zero; a time the zone cannot place is kept as it is.
    static Instant InstantOf(const WallTime& wall, WStringView zone = {});
    static WallTime WallTimeOf(const Instant& instant, WStringView zone = {});
    // Instants within half a second are the same (dates are kept to the second).
    static bool SameInstant(const Instant& a, const Instant& b);
    // The instant starts that day (its date part) in some zone, from UTC-12
    // to UTC+14: a day sent from any clock, as Google keeps a completion.
    static bool StartsTheDayInAZone(const Instant& instant, const WallTime& day);
    // The zone as the conversions above take it: empty for the computer's.
    WString Apart(WStringView zone) const;

    // ---- the data file's zone

    bool DataFileZoneDecided() const { return decided_; }
    // The zone decided (IANA id), and why; logged once. told: the data file
    // or the state told it (not the computer's by default, nor a save's).
    void DecideDataFileZone(WStringView zone, const char16_t* why, bool told = false);
    // The zone the other kind's run of the call was told; false when none.
    bool ToldByOtherKind(WString& zone) const;
    // Back to undecided, for a kind's run that starts again.
    void ForgetDataFileZone();
    // The zone the data file's times are written in, and the same when it is
    // another than the computer's (else empty).
    const WString& DataFileZone() const { return dataFileZone_; }
    const WString& DataFileZoneApart() const { return dataFileZoneApart_; }
    Instant InstantOfDataFileTime(const WallTime& wall) const { return InstantOf(wall, dataFileZoneApart_); }
    WallTime DataFileTimeOf(const Instant& instant) const { return WallTimeOf(instant, dataFileZoneApart_); }
    // The stamp the data file is given for a sync time of the run (the
    // computer's wall-clock time): on the clock of the data file's times,
    // which are the computer's once the run saved the data file.
    FILETIME DataFileStampOf(const WallTime& syncTime) const;

    // ---- the stamps the sync state kept with their zones

    void TakeStampZones(std::vector<StampZone> kept);
    const std::vector<StampZone>& StampZones() const { return stamps_; }
    // The zone kept with the stamp; null when none was.
    const WString* ZoneOfStamp(const FILETIME& stamp) const;
    // The stamp the data file holds from now on, with the zone of its times.
    void NoteStamp(const FILETIME& stamp, WStringView zone);
    // The zones the run knows of: the computer's first, then those of the
    // stored state and of the stamps it kept, then more (each once).
    std::vector<WString> KnownZones(std::vector<WString> more = {}) const;
    // Of zones, the one in which most samples agree (the computer's, then
    // the earlier, on a tie); false when no sample agrees in any.
    static bool ZoneOfAgreement(const std::vector<ZoneSample>& samples, const std::vector<WString>& zones,
                                WString& zone, size_t& agreeing);

    // ---- the stored state's records

    // The zones the state's records were written in (its own and its prior
    // one); empty for the computer's.
    void SetStoredZones(WStringView zone, WStringView prior);
    const WString& StoredZone() const { return storedZone_; }
    const WString& StoredPriorZone() const { return storedPriorZone_; }

private:
    CallClock* call_ = nullptr;
    WString computerZone_;
    bool decided_ = false;
    WString dataFileZone_;
    WString dataFileZoneApart_;
    std::vector<StampZone> stamps_;
    WString storedZone_;
    WString storedPriorZone_;
};

#pragma once

// What became of a pair's item when a store carried out, or tried, its Google
// action. The store reports the outcome; the rules here decide what follows
// for the pair's actions, so that a store writes no action itself.

#include "platform/WinTypes.h"
#include "sync/SyncObj.h"

#include <cstdint>

class ISyncRun;

enum class SyncOutcome : uint8_t {
    // The item was created on Google: the pair's stored state is made.
    Created,
    // The item was changed on Google: its stored state is rewritten.
    Changed,
    // The item is not, or no longer, on Google (deleted, gone already, or
    // never sent): the pair's stored state goes.
    Gone,
    // Google refused the action, or it was skipped for this item: nothing
    // more is sent for it.
    Refused,
    // A restore failed: nothing more is sent for the item once it counts as failed.
    RestoreFailed,
    // The item is deleted on Google first, so that the second pass adds it anew.
    DeletingToAddAnew,
    // The item went from Google again after it was brought back: the second
    // pass adds it anew, and the pair's stored state is made.
    GoneAfterRestore,
    // The event Google deleted is deleted locally too.
    DeletedLocally,
    // Google keeps the organizer's version of what only the organizer may
    // change, and the local item took it back: nothing more is sent for it,
    // and the item and the pair's stored state are written again.
    OrganizersVersion,
};

void TakeSaveOutcome(CSyncObj& object, SyncOutcome outcome);

// The pair starts again as a new add, with these pass flags and Google state.
void RequeueAsAdd(CSyncObj& object, uint32_t passFlags, uint8_t googleState);

// A DELETE of the pair's item went through: its stored state goes when the
// local item is gone too (or was never there and the run only sends to
// Google); else it takes keptAction, unless new.
void TakeDeleteOutcome(CSyncObj& object, const ISyncRun* run, uint8_t keptAction);

// A DELETE of the pair's item failed with hr: not found is what the request
// asked for when the pair was to be deleted or the run is full, and the
// stored state goes (true).
bool TakeDeleteFailure(CSyncObj& object, const ISyncRun* run, HRESULT hr);

// An update found the event gone from Google: a run that only sends adds it
// anew; else the second pass restores it, deletes the local item or adds it
// anew, as the restore settings say for any event deleted on Google.
void TakeGoneOnUpdate(CSyncObj& object, const ISyncRun* run);

// Google took an update of the event and holds it deleted still: the second
// pass restores it, deletes the local item or adds it anew, as the restore
// settings say for any event deleted on Google.
void TakeDeletedOnUpdate(CSyncObj& object);

// Google cannot bring back the pair's event deleted there: nothing goes to
// Google, and the local item follows the deletion, or stays as it is where
// the run only sends.
void TakeStaysDeleted(CSyncObj& object, const ISyncRun* run);

// A restore failed with hr: an event Google no longer has (410 deleted, 404
// purged) is added anew where the run sends to Google and the local item
// holds a change (or the run only sends, or a full two-way run did not find
// it), else deleted locally (true). Anything else is left to the caller (false).
bool TakeGoneOnRestore(CSyncObj& object, const ISyncRun* run, HRESULT hr);

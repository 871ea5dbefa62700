// Google's task JSON written from and read into the item model's tasks, and
// the three change requests of one task.
//
// An update is a tasks.patch: it names every member the task owns, an emptied
// one as null, and leaves Google's own (links, parent, position, and whatever
// Google adds) as they are (https://developers.google.com/tasks/reference/rest/v1/tasks/patch).
//
// A due date is a date that Google keeps at midnight UTC: it is written and
// read as UTC without conversion. A completion date is the local day the
// task was done: it goes out as local midnight in UTC and comes back as the
// local day of Google's stamp, so that it never moves a day either way.

#include "stores/SyncStorageGoogleTasks.h"

#include "calendar/ByteStream.h"
#include "calendar/TaskObj.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/SupportTime.h"
#include "framework/TextConversions.h"
#include "google/ServiceGCal.h"
#include "google/SupportGCal.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "sync/StopRequest.h"
#include "sync/SyncObj.h"
#include "sync/SyncOutcome.h"
#include "sync/SyncRun.h"
#include "sync/SyncStateHeld.h"

#include <algorithm>
#include <exception>

namespace {

constexpr const char* kTaskInsertFields = "?fields=id,updated";
constexpr const char* kTaskUpdateFields = "?fields=updated";
// What a patch is compared with: the members the load reads.
constexpr const char* kTaskCopyFields = "?fields=id,updated,title,notes,status,due,completed,deleted";
constexpr const char* kSubtaskFields = "&fields=nextPageToken,items(id,title,parent,position,status,deleted,hidden)";
constexpr const char* kMoveFields = "fields=updated";
// "notes: Maximum length allowed: 8192 characters"; a title may have 1024, more
// than a task's subject ever holds (https://developers.google.com/tasks/reference/rest/v1/tasks).
constexpr size_t kMaxNotesLength = 8192;

}  // namespace

CString CSyncStorageGoogleTasks::NotesToSend(WStringView description)
{
    CString notes(description);
    for (char16_t& c : notes)
        if (c == u'\r')
            c = u'\n';
    CutToLength(notes, kMaxNotesLength);
    return notes;
}

CString CSyncStorageGoogleTasks::NotesGoogleHolds(WStringView notes) const
{
    return NormaliseDescription(NotesToSend(notes));
}

HRESULT CSyncStorageGoogleTasks::TaskToJson(CSyncObj& object, std::string& body, bool patch, const CSyncObj* googleCopy)
{
    const CTaskObj* task = TaskOf(object);
    const CTaskObj* google = googleCopy ? TaskOf(*googleCopy) : nullptr;
    if (!task)
        return LOG_CODE(1, LOG_LEVEL_ERROR, object.GetGoogleId());
    try {
        CWriterJSON writer(0, JsonLayout::Compact);
        writer.StartObject();
        if (!object.HasNoGoogleId()) {
            writer.Name("id");
            writer.String(platform::ToUtf8Lenient(object.GetGoogleId()).c_str());
        }
        writer.Name("kind");
        writer.String("tasks#task");
        bool named = false;
        const auto name = [&](const char* member) {
            writer.Name(member);
            named = true;
        };
        // Google keeps the date of "due" only, and drops a time of day its own
        // apps set whenever a request names "due": it goes only when it changed.
        if (!google || !task->HasSameDueDate(*google)) {
            if (task->HasStateFlags(kStateDueDate)) {
                name("due");
                writer.String(
                    platform::ToUtf8Lenient(FormatDateTime(task->GetDueDate(), u"%Y-%m-%dT%H:%M:%S.000Z")).c_str());
            } else if (patch) {
                name("due");
                writer.Null();
            }
        }
        if (!google || !SameTaskCompletion(*task, *google, googleCopy->googleCompleted)) {
            name("status");
            writer.String(task->IsCompleted() ? "completed" : "needsAction");
            WString completed;
            if (task->IsCompleted() && FAILED(FormatRfc3339(task->GetCompletionDate(), FALSE, completed))) {
                LOG_ERROR_TEXT(E_INVALID_VALUE, FormatDateTimeForLog(task->GetCompletionDate()));
                completed.clear();
            }
            if (!completed.empty()) {
                name("completed");
                writer.String(platform::ToUtf8Lenient(completed).c_str());
            } else if (patch && !task->IsCompleted()) {
                name("completed");
                writer.Null();
            }
        }
        // A title Google holds longer than the data file reads as the data file's.
        if (!google || task->GetSubject() != google->GetSubject()) {
            name("title");
            writer.String(platform::ToUtf8Lenient(task->GetSubject()).c_str());
        }
        if (!google || !HoldsNotesOf(task->GetDescription(), google->GetDescription())) {
            // Longer, they would be refused on every run: only their start goes, and the cut is logged.
            const CString notes = NotesToSend(task->GetDescription());
            if (notes.size() < task->GetDescription().size())
                LOG_LINE(platform::FormatW(u"%u -> %u ", task->GetDescription().size(), notes.size()) +
                             object.GetGoogleId() + u" " + FormatHexForLog(static_cast<uint32_t>(object.recordId)),
                         LOG_LEVEL_WARNING);
            name("notes");
            writer.String(platform::ToUtf8Lenient(notes).c_str());
        }
        writer.EndObject();
        body = writer.GetResultString();
        return google && !named ? S_FALSE : S_OK;
    } catch (const std::exception&) {
        return LOG_ERROR(E_UNEXPECTED);
    }
}

HRESULT CSyncStorageGoogleTasks::JsonToTask(CSyncObj& object, JsonHandle item)
{
    const WString id = CParserJSON::GetStringW(item, "id");
    if (id.empty())
        return MissingMember("id", item);
    object.SetGoogleId(id);
    const WString updatedText = CParserJSON::GetStringW(item, "updated");
    FILETIME updated;
    if (updatedText.empty() || !ParseRfc3339DateTime(updatedText, updated))
        return MissingMember("updated", item);
    object.googleTime = updated;
    CTaskObj* task = TaskOf(object);
    if (task) {
        task->SetModifiedTime(FileTimeToDateTime(updated));
        if (task->GetCreatedTime().m_dt == 0.0)
            task->SetCreatedTime(task->GetModifiedTime());
    }
    if (CParserJSON::GetBool(item, "deleted", 0)) {
        if (task)
            task->SetStateFlags(kStateDeleted);
        object.googleState = kSyncStateDeleted;
        return S_OK;
    }
    if (!task)
        return S_OK;

    BOOL dateOnly = FALSE;
    const WString dueText = CParserJSON::GetStringW(item, "due");
    if (CParserJSON::HasMember(item, "due")) {
        COleDateTime due;
        if (dueText.empty() || !ParseIsoDateTime(dueText, due, dateOnly, FALSE))
            return LOG_ERROR_TEXT(E_INVALID_VALUE, id + u" " + dueText);
        task->SetDueDate(due);
    }
    COleDateTime completion;
    completion.SetStatus(COleDateTime::null);
    if (CParserJSON::HasMember(item, "completed")) {
        const WString completedText = CParserJSON::GetStringW(item, "completed");
        COleDateTime utc;
        if (completedText.empty() || !ParseIsoDateTime(completedText, utc, dateOnly, FALSE))
            return LOG_ERROR_TEXT(E_INVALID_VALUE, id + u" " + completedText);
        // the day is the data file's zone's (CSyncManGoogleTasks::TakeCompletionDay)
        object.googleCompleted = DateTimeToFileTime(utc);
        completion = GetDatePart(UtcOleDateToLocal(utc));
    }
    if (CParserJSON::GetStringW(item, "status") == u"completed")
        task->MarkCompleted(completion);
    if (CParserJSON::HasMember(item, "title"))
        task->SetSubject(CParserJSON::GetStringW(item, "title"));
    if (CParserJSON::HasMember(item, "notes"))
        task->SetDescription(CParserJSON::GetStringW(item, "notes"), true);
    return S_OK;
}

HRESULT CSyncStorageGoogleTasks::InsertTask(CSyncObj& object, uint32_t* status)
{
    if (status)
        *status = 0;
    if (IsSyncStopRequested())
        return LOG_ERROR(E_STOP_REQUESTED);
    std::string body;
    HRESULT hr = TaskToJson(object, body);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    if (object.localState == kSyncStateNew && TakeDeletedCopy(object, body)) {
        LOG_LINE(u"Deleted on Google after a run sent it and ended: " + object.keyText, LOG_LEVEL_INFO);
        TakeSaveOutcome(object, SyncOutcome::DeletedLocally);
        return S_FALSE;
    }
    // Google chooses a task's id: an insert sent twice makes two tasks. One whose
    // outcome is unknown is not sent again; Google's list tells whether it landed.
    const FILETIME sent = SentSince();
    HttpReply reply;
    hr = SendGoogleRequest("POST", service_->GetTasksUrl(listId_) + (fieldSelectorsOff_ ? "" : kTaskInsertFields),
                           &body, reply, false);
    if (status)
        *status = reply.status;
    if (FAILED(hr)) {
        const HRESULT reported = ReportRequestError(hr, &object, reply.body);
        if (!IsOutcomeUnknown(hr, reply.status) || FindSentTask(object, body, sent) != S_OK)
            return reported;
        object.resultFlags &= ~kSyncResultFailed;
    } else {
        CParserJSON parser;
        JsonHandle root = nullptr;
        hr = ReadChangeReply(object, reply.body, true, parser, root);
        // A reply that does not read leaves the new task's id unknown too.
        if (hr != S_OK && (!object.HasNoGoogleId() || FindSentTask(object, body, sent) != S_OK))
            return hr;
    }
    object.checksum = 0;
    ComputeObjectChecksum(object);
    TakeSaveOutcome(object, SyncOutcome::Created);
    return S_OK;
}

bool CSyncStorageGoogleTasks::WriteHeldCopy(const CSyncObj& local, std::string_view, CByteStream& out) const
{
    const CTaskObj* task = TaskOf(local);
    if (!task || task->IsDeleted() || local.HasNoGoogleId())
        return false;
    out.WriteInt(syncstate::HeldIdCrc(local.GetGoogleId()));
    syncstate::AppendHeldRecord(*task, out);
    return true;
}

HRESULT CSyncStorageGoogleTasks::ReadHeldCopy(const CSyncObj& object, std::string_view held,
                                              std::unique_ptr<CSyncObj>& copy)
{
    if (held.empty())
        return S_FALSE;
    auto read = std::make_unique<CSyncObj>(kItemKindTask, 0, object.GetGoogleId(), NewTaskItem());
    try {
        std::string bytes(held);
        CByteStream in;
        in.AttachBorrowed(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
        uint32_t idCrc = 0;
        in.ReadInt(idCrc);
        CTaskObj* task = TaskOf(*read);
        if (idCrc != syncstate::HeldIdCrc(object.GetGoogleId()) || !task)
            return LOG_WARNING_TEXT(E_UNUSABLE_DATA, object.GetGoogleId());
        task->ReadRecord(in);
    } catch (const std::bad_alloc&) {
        return LOG_ERROR(E_PLAIN_OUT_OF_MEMORY);
    } catch (...) {
        // a record the data file's reader refuses: Google's copy is read instead
        return LOG_WARNING_TEXT(E_UNUSABLE_DATA, object.GetGoogleId());
    }
    copy = std::move(read);
    return S_OK;
}

HRESULT CSyncStorageGoogleTasks::ReadGoogleCopy(CSyncObj& object, std::unique_ptr<CSyncObj>& copy,
                                                const CSyncObj*& google, FILETIME& updated, uint32_t* status)
{
    google = nullptr;
    ISyncRun* run = GetRun();
    CSyncObj* loaded = run ? run->FindLoadedGoogleObject(object.GetGoogleId()) : nullptr;
    // Google did not list it since the last run: it holds what both sides held then.
    if (!loaded && run && ReadHeldCopy(object, run->StoredHeldCopy(object), copy) == S_OK) {
        google = copy.get();
        updated = object.googleTime;
        return S_OK;
    }
    if (!loaded || !TaskOf(*loaded)) {
        HttpReply reply;
        HRESULT hr =
            SendGoogleRequest("GET", TaskUrl(object) + (fieldSelectorsOff_ ? "" : kTaskCopyFields), nullptr, reply);
        if (status)
            *status = reply.status;
        // Not found or gone: the patch goes whole, and its own answer tells whether the task is gone.
        if (hr == E_HTTP_NOT_FOUND || hr == E_HTTP_GONE)
            return S_FALSE;
        if (FAILED(hr))
            return ReportRequestError(hr, &object, reply.body);
        CParserJSON parser;
        JsonHandle root = nullptr;
        if (!parser.Parse(reply.body.c_str(), &root))
            return LOG_ERROR_TEXT(E_UNUSABLE_DATA, platform::ToUtf16Lenient(reply.body));
        copy = std::make_unique<CSyncObj>(kItemKindTask, 0, u"", NewTaskItem());
        hr = JsonToTask(*copy, root);
        if (hr != S_OK)
            return LOG_ERROR_TEXT(E_UNUSABLE_DATA, object.GetGoogleId());
        loaded = copy.get();
    }
    if (loaded->googleState == kSyncStateDeleted)
        return S_FALSE;
    google = loaded;
    updated = loaded->googleTime;
    return S_OK;
}

HRESULT CSyncStorageGoogleTasks::UpdateTask(CSyncObj& object, uint32_t* status)
{
    if (status)
        *status = 0;
    if (IsSyncStopRequested())
        return LOG_ERROR(E_STOP_REQUESTED);
    if (object.HasNoGoogleId())
        return LOG_ERROR_TEXT(E_INVALID_VALUE, FormatHexForLog(static_cast<uint32_t>(object.recordId)));
    // Only what the data file changed goes: members it holds poorer than
    // Google (a title cut, a due date without its time) keep Google's form.
    std::unique_ptr<CSyncObj> copy;
    const CSyncObj* google = nullptr;
    FILETIME updated{};
    HRESULT hr = ReadGoogleCopy(object, copy, google, updated, status);
    if (FAILED(hr)) {
        if (hr == E_UNUSABLE_DATA)
            LOG_LINE(
                u"Google's copy of the task cannot be read: its change is sent by a later run. " + object.GetGoogleId(),
                LOG_LEVEL_WARNING);
        return hr;
    }
    std::string body;
    hr = TaskToJson(object, body, true, google);
    if (hr == S_FALSE) {
        // Google holds the task as the data file has it: nothing to send.
        object.googleTime = updated;
        return S_FALSE;
    }
    if (hr != S_OK)
        return LOG_ERROR(hr);
    HttpReply reply;
    hr = SendGoogleRequest("PATCH", TaskUrl(object) + (fieldSelectorsOff_ ? "" : kTaskUpdateFields), &body, reply);
    if (status)
        *status = reply.status;
    if (FAILED(hr))
        return ReportRequestError(hr, &object, reply.body);
    CParserJSON parser;
    JsonHandle root = nullptr;
    return ReadChangeReply(object, reply.body, false, parser, root);
}

HRESULT CSyncStorageGoogleTasks::MoveSubtasksOut(CSyncObj& object, uint32_t* status)
{
    if (!subtasks_) {
        auto index = std::make_unique<SubtaskIndex>();
        const HRESULT hr = WalkTasks(ListUrl(nullptr, kSubtaskFields), &object, status, [&](JsonHandle item) {
            if (CParserJSON::GetBool(item, "deleted", 0))
                return;
            const WString id = CParserJSON::GetStringW(item, "id");
            const WString parent = CParserJSON::GetStringW(item, "parent");
            const char* state = CParserJSON::GetStringA(item, "status");
            index->tasks[id] = ListedTask{CParserJSON::GetStringW(item, "title"), !parent.empty(),
                                          CParserJSON::GetBool(item, "hidden", 0) != 0,
                                          state && std::string_view(state) == "completed"};
            if (parent.empty())
                return;
            const char* position = CParserJSON::GetStringA(item, "position");
            index->children[parent].emplace_back(position ? position : "", id);
        });
        // The list not found is no word on the task: its deletion fails.
        if (hr != S_OK)
            return LOG_ERROR(hr == E_HTTP_NOT_FOUND ? E_INVALID_GOOGLE_LIST : hr);
        for (auto& [parent, children] : index->children)
            std::sort(children.begin(), children.end());
        subtasks_ = std::move(index);
    }
    const auto found = subtasks_->children.find(object.GetGoogleId());
    if (found == subtasks_->children.end())
        return S_OK;
    ISyncRun* run = GetRun();
    const auto pairs = run ? LocalPairsById(*run) : std::unordered_map<WStringView, CSyncObj*>();
    const WString& id = object.GetGoogleId();
    const ListedTask& self = subtasks_->tasks[id];
    // Each after the one before, the first after the task itself when that can
    // be a place (at the top level, not hidden): they keep their order, and the
    // place the task leaves.
    WString previous = self.nested || self.hidden ? WString() : id;
    HRESULT refused = S_OK;
    uint32_t refusedStatus = 0;
    // A subtask moved, or gone already, leaves the list; one Google refused stays the task's.
    auto& children = found->second;
    for (auto at = children.begin(); at != children.end();) {
        const WString child = at->second;
        ListedTask& task = subtasks_->tasks[child];
        // No parent is the top level; no previous, its first place, the only
        // one a task both completed and hidden (done in Google's apps) takes:
        // "Tasks that are both completed and hidden can only be moved to position 0".
        std::string query;
        if (!previous.empty() && !(task.completed && task.hidden))
            query = "previous=" + PercentEncode(platform::ToUtf8Lenient(previous));
        if (!fieldSelectorsOff_)
            query += (query.empty() ? "" : "&") + std::string(kMoveFields);
        const std::string url = service_->GetTasksUrl(listId_) + "/" + PercentEncode(platform::ToUtf8Lenient(child)) +
                                "/move" + (query.empty() ? "" : "?" + query);
        // "The request body must be empty" (https://developers.google.com/tasks/reference/rest/v1/tasks/move).
        const std::string empty;
        HttpReply reply;
        HRESULT hr = SendGoogleRequest("POST", url, &empty, reply);
        if (status)
            *status = reply.status;
        if (FAILED(hr) && hr != E_HTTP_NOT_FOUND) {
            hr = ReportRequestError(hr, &object, reply.body);
            if (!IsItemRefusal(hr, reply.status))
                return hr;
            // Google's word on this subtask alone: the summary names it, and
            // the task stays on Google with it.
            if (run) {
                ItemNote note;
                note.reason = ItemNoteReason::SubtaskNotMoved;
                note.googleId = child;
                note.title = task.title;
                note.parentTitle = self.title;
                run->NoteItem(note);
            }
            refused = hr;
            refusedStatus = reply.status;
            ++at;
            continue;
        }
        at = children.erase(at);
        // one gone already goes nowhere
        if (hr == E_HTTP_NOT_FOUND)
            continue;
        LOG_LINE(u"Subtask moved to the top level before its task is deleted: " + child, LOG_LEVEL_INFO);
        task.nested = false;
        // The move stamps the subtask anew: its pair knows the stamp, so that it
        // reads as no change on Google.
        CParserJSON parser;
        JsonHandle root = nullptr;
        FILETIME updated;
        const auto pair = pairs.find(child);
        if (pair != pairs.end() && parser.Parse(reply.body.c_str(), &root) &&
            ParseRfc3339DateTime(CParserJSON::GetStringW(root, "updated"), updated))
            pair->second->googleTime = updated;
        if (!task.hidden)
            previous = child;
    }
    if (refused != S_OK && status)
        *status = refusedStatus;
    return refused;
}

HRESULT CSyncStorageGoogleTasks::DeleteTask(CSyncObj& object, uint32_t* status)
{
    if (status)
        *status = 0;
    if (object.HasNoGoogleId())
        return LOG_ERROR_TEXT(E_INVALID_VALUE, FormatHexForLog(static_cast<uint32_t>(object.recordId)));
    HttpReply reply;
    HRESULT hr = MoveSubtasksOut(object, status);
    if (FAILED(hr))
        return hr;
    hr = SendGoogleRequest("DELETE", TaskUrl(object), nullptr, reply);
    if (status)
        *status = reply.status;
    if (FAILED(hr))
        return ReportDeleteFailure(hr, object, reply.body);
    TakeDeleteReply(object, reply, kSyncActionDelete);
    return S_OK;
}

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

#include "calendar/TaskObj.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "framework/TextConversions.h"
#include "google/ServiceGCal.h"
#include "google/SupportGCal.h"
#include "platform/Format.h"
#include "sync/StopRequest.h"
#include "sync/SyncObj.h"
#include "sync/SyncOutcome.h"
#include "sync/SyncRun.h"

#include <exception>

namespace {

constexpr const char* kInsertFields = "?fields=id,updated";
constexpr const char* kUpdateFields = "?fields=updated";
// "notes: Maximum length allowed: 8192 characters"; a title may have 1024, more
// than a task's subject ever holds (https://developers.google.com/tasks/reference/rest/v1/tasks).
constexpr size_t kMaxNotesLength = 8192;

std::string Utf8(WStringView text) { return std::string(WideToUtf8(text)); }

// A text Google takes at most so long: longer, it would be refused on every run,
// so only its start goes, and the cut is logged.
std::string Limited(CString text, size_t limit, const CSyncObj& object)
{
    const size_t length = text.size();
    if (CutToLength(text, limit))
        LOG_LINE(platform::FormatW(u"%u -> %u ", length, text.size()) + object.GetGoogleId() + u" " +
                     FormatHexForLog(static_cast<uint32_t>(object.recordId)),
                 LOG_LEVEL_WARNING);
    return Utf8(text);
}

}  // namespace

HRESULT CSyncStorageGoogleTasks::TaskToJson(CSyncObj& object, std::string& body, bool patch)
{
    const CTaskObj* task = TaskOf(object);
    if (!task)
        return LOG_CODE(1, LOG_LEVEL_ERROR, object.GetGoogleId());
    try {
        CWriterJSON writer(0, JsonLayout::Compact);
        writer.StartObject();
        if (!object.HasNoGoogleId()) {
            writer.Name("id");
            writer.String(Utf8(object.GetGoogleId()).c_str());
        }
        writer.Name("kind");
        writer.String("tasks#task");
        if (task->HasStateFlags(kStateDueDate)) {
            writer.Name("due");
            writer.String(Utf8(FormatDateTime(task->GetDueDate(), u"%Y-%m-%dT%H:%M:%S.000Z")).c_str());
        } else if (patch) {
            writer.Name("due");
            writer.Null();
        }
        writer.Name("status");
        writer.String(task->IsCompleted() ? "completed" : "needsAction");
        WString completed;
        if (task->IsCompleted() && FAILED(FormatRfc3339(task->GetCompletionDate(), FALSE, completed))) {
            LOG_ERROR_TEXT(E_INVALID_VALUE, FormatDateTimeForLog(task->GetCompletionDate()));
            completed.clear();
        }
        if (!completed.empty()) {
            writer.Name("completed");
            writer.String(Utf8(completed).c_str());
        } else if (patch && !task->IsCompleted()) {
            writer.Name("completed");
            writer.Null();
        }
        writer.Name("title");
        writer.String(Utf8(task->GetSubject()).c_str());
        WString notes(task->GetDescription());
        for (char16_t& c : notes)
            if (c == u'\r')
                c = u'\n';
        writer.Name("notes");
        writer.String(Limited(notes, kMaxNotesLength, object).c_str());
        writer.EndObject();
        body = writer.GetResultString();
    } catch (const std::exception&) {
        return LOG_ERROR(E_UNEXPECTED);
    }
    return S_OK;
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
        if (completedText.empty() || !ParseIsoDateTime(completedText, completion, dateOnly, TRUE))
            return LOG_ERROR_TEXT(E_INVALID_VALUE, id + u" " + completedText);
        completion = GetDatePart(completion);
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
    if (object.localState == kSyncStateNew && TakeDeletedCopy(body)) {
        LOG_LINE(u"Deleted on Google after a run sent it and ended: " + object.keyText, LOG_LEVEL_INFO);
        TakeSaveOutcome(object, SyncOutcome::DeletedLocally);
        return S_FALSE;
    }
    // Google chooses a task's id: an insert sent twice makes two tasks. One whose
    // outcome is unknown is not sent again; Google's list tells whether it landed.
    const FILETIME sent = SentSince();
    HttpReply reply;
    hr = SendGoogleRequest("POST", service_->GetTasksUrl(listId_) + (fieldSelectorsOff_ ? "" : kInsertFields), &body,
                           reply, false);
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

HRESULT CSyncStorageGoogleTasks::UpdateTask(CSyncObj& object, uint32_t* status)
{
    if (status)
        *status = 0;
    if (IsSyncStopRequested())
        return LOG_ERROR(E_STOP_REQUESTED);
    if (object.HasNoGoogleId())
        return LOG_ERROR_TEXT(E_INVALID_VALUE, FormatHexForLog(static_cast<uint32_t>(object.recordId)));
    std::string body;
    HRESULT hr = TaskToJson(object, body, true);
    if (hr != S_OK)
        return LOG_ERROR(hr);
    HttpReply reply;
    hr = SendGoogleRequest("PATCH", TaskUrl(object) + (fieldSelectorsOff_ ? "" : kUpdateFields), &body, reply);
    if (status)
        *status = reply.status;
    if (FAILED(hr))
        return ReportRequestError(hr, &object, reply.body);
    CParserJSON parser;
    JsonHandle root = nullptr;
    return ReadChangeReply(object, reply.body, false, parser, root);
}

HRESULT CSyncStorageGoogleTasks::DeleteTask(CSyncObj& object, uint32_t* status)
{
    if (status)
        *status = 0;
    if (object.HasNoGoogleId())
        return LOG_ERROR_TEXT(E_INVALID_VALUE, FormatHexForLog(static_cast<uint32_t>(object.recordId)));
    HttpReply reply;
    const HRESULT hr = SendGoogleRequest("DELETE", TaskUrl(object), nullptr, reply);
    if (status)
        *status = reply.status;
    if (FAILED(hr))
        return ReportDeleteFailure(hr, object, reply.body);
    TakeDeleteReply(object, reply, kSyncActionDelete);
    return S_OK;
}

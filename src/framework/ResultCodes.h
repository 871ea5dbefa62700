#pragma once

// The system's own result codes (facility 4). One name, one place; a code that
// only one component raises may be named beside that component instead.

#include "platform/WinTypes.h"

// A value read but not used (Google's unknown creation time, say): logged as a warning only.
inline constexpr HRESULT E_VALUE_IGNORED = MakeHResult(0x80040501u);
inline constexpr HRESULT E_BAD_ARGUMENTS = MakeHResult(0x80040502u);
inline constexpr HRESULT E_UNUSABLE_DATA = MakeHResult(0x80040503u);
inline constexpr HRESULT E_NO_DATA = MakeHResult(0x80040509u);
inline constexpr HRESULT E_CRYPT_FAILED = MakeHResult(0x8004050Au);
inline constexpr HRESULT E_INVALID_VALUE = MakeHResult(0x8004050Cu);
inline constexpr HRESULT E_ARCHIVE_ERROR = MakeHResult(0x8004050Du);
inline constexpr HRESULT E_NOT_IMPLEMENTED = MakeHResult(0x8004050Eu);
inline constexpr HRESULT E_INVALID_PASSWORD = MakeHResult(0x8004050Fu);
inline constexpr HRESULT E_INVALID_STATE = MakeHResult(0x80040516u);
inline constexpr HRESULT E_DATA_FILE_INCOMPATIBLE = MakeHResult(0x80040523u);
inline constexpr HRESULT E_DATA_FILE_NEWER = MakeHResult(0x80040524u);
inline constexpr HRESULT E_SERIALIZED_DATA_INVALID = MakeHResult(0x80040526u);
inline constexpr HRESULT E_LIBICAL_ENTRY_MISSING = MakeHResult(0x80040535u);
// A recurrence that cannot be read (libical missing, a rule that ends before it starts).
inline constexpr HRESULT E_RECURRENCE_UNREADABLE = MakeHResult(0x80040536u);
inline constexpr HRESULT E_LIBICAL_VERSION_MISMATCH = MakeHResult(0x8004053Fu);
inline constexpr HRESULT E_RECORD_MODIFIED = MakeHResult(0x80040551u);
inline constexpr HRESULT E_RECORD_NOT_FOUND = MakeHResult(0x80040560u);
inline constexpr HRESULT E_MODULE_VERSION_MISMATCH = MakeHResult(0x800405E3u);
inline constexpr HRESULT E_BACKUP_DATA_FILE = MakeHResult(0x80040513u);
// The synchronization's control codes: a Google load failure reported by the store itself,
// a read-only data file, the run's log, and the quiet results of a kind's run.
inline constexpr HRESULT E_GOOGLE_LOAD_REPORTED = MakeHResult(0x80040652u);
inline constexpr HRESULT E_DATA_FILE_READ_ONLY = MakeHResult(0x80040653u);
inline constexpr HRESULT E_LOG_NOT_OPENED = MakeHResult(0x80040656u);
inline constexpr HRESULT E_SYNC_NOT_NEEDED = MakeHResult(0x80040657u);
inline constexpr HRESULT E_SYNC_DISABLED = MakeHResult(0x80040658u);
inline constexpr HRESULT E_SYNC_DEFERRED = MakeHResult(0x80040659u);
// The sync state beside the data file cannot be written: its disk is full, or
// its folder may not be written to.
inline constexpr HRESULT E_SYNC_STATE_DISK_FULL = MakeHResult(0x8004065Cu);
inline constexpr HRESULT E_SYNC_STATE_NOT_WRITABLE = MakeHResult(0x8004065Du);
// Another run of the same data file is going, so this one changed nothing: a
// manual run says so; an automatic one ends with the quiet form, which the
// host tells nobody.
inline constexpr HRESULT E_SYNC_ALREADY_RUNNING = MakeHResult(0x8004065Eu);
inline constexpr HRESULT E_SYNC_ALREADY_RUNNING_QUIET = MakeHResult(0x80040508u);
inline constexpr HRESULT E_DATA_FILE_OTHER_VERSION = MakeHResult(0x80040675u);
inline constexpr HRESULT E_HOST_VERSION_INCOMPATIBLE = MakeHResult(0x80040678u);
inline constexpr HRESULT E_REINSTALL_REQUIRED = MakeHResult(0x80040679u);
inline constexpr HRESULT E_SYSTEM_TIME_INVALID = MakeHResult(0x8004067Au);
inline constexpr HRESULT E_ALREADY_REPORTED = MakeHResult(0x8004067Bu);
inline constexpr HRESULT E_AUTHORIZATION_FAILED = MakeHResult(0x80040690u);
inline constexpr HRESULT E_SERVICE_UNAVAILABLE = MakeHResult(0x80040691u);
inline constexpr HRESULT E_SERVICE_ERROR = MakeHResult(0x80040692u);
inline constexpr HRESULT E_SEND_CHANGES_INCOMPLETE = MakeHResult(0x80040693u);
inline constexpr HRESULT E_SEND_CHANGES_FAILED = MakeHResult(0x80040694u);
inline constexpr HRESULT E_CANNOT_CONNECT = MakeHResult(0x80040695u);
inline constexpr HRESULT E_PROXY_SETTINGS_INVALID = MakeHResult(0x80040696u);
// The chosen Google calendar (a tasks run: task list, E_TASKS_INVALID_LIST) is
// not found on Google: deleted, or no longer the account's to see.
inline constexpr HRESULT E_INVALID_GOOGLE_LIST = MakeHResult(0x80040697u);
// The grant leaves out the Calendar or the Tasks scope (the user unticked it on
// Google's consent screen): that kind cannot be synchronized until access is granted again.
inline constexpr HRESULT E_CALENDAR_NOT_GRANTED = MakeHResult(0x8004069Eu);
inline constexpr HRESULT E_TASKS_NOT_GRANTED = MakeHResult(0x8004069Fu);
// A tasks run's forms of the codes whose texts name Google Calendar: the host
// has only the code to tell the user which service failed.
inline constexpr HRESULT E_TASKS_SEND_CHANGES_INCOMPLETE = MakeHResult(0x80040698u);
inline constexpr HRESULT E_TASKS_SEND_CHANGES_FAILED = MakeHResult(0x80040699u);
inline constexpr HRESULT E_TASKS_QUOTA_EXCEEDED = MakeHResult(0x8004069Au);
inline constexpr HRESULT E_TASKS_SERVICE_UNAVAILABLE = MakeHResult(0x8004069Du);
inline constexpr HRESULT E_TASKS_CANNOT_CONNECT = MakeHResult(0x800406B5u);
inline constexpr HRESULT E_TASKS_RATE_LIMIT = MakeHResult(0x800406C0u);
inline constexpr HRESULT E_TASKS_FORBIDDEN = MakeHResult(0x800406C1u);
inline constexpr HRESULT E_TASKS_INVALID_LIST = MakeHResult(0x800406C3u);
// The calendar shows the account only when its owner is busy (access role
// "freeBusyReader"): its events cannot be read.
inline constexpr HRESULT E_CALENDAR_FREE_BUSY_ONLY = MakeHResult(0x800406C2u);
inline constexpr HRESULT E_JSON_PARSE_FAILED = MakeHResult(0x8004069Bu);
inline constexpr HRESULT E_MISSING_MEMBER = MakeHResult(0x8004069Cu);

// Google HTTP errors by status and reason.
inline constexpr HRESULT E_HTTP_INVALID_GRANT = MakeHResult(0x800406A0u);
inline constexpr HRESULT E_HTTP_UNAUTHORIZED = MakeHResult(0x800406A1u);
inline constexpr HRESULT E_HTTP_INVALID_SEQUENCE = MakeHResult(0x800406A2u);
inline constexpr HRESULT E_HTTP_RATE_LIMIT = MakeHResult(0x800406A3u);
inline constexpr HRESULT E_HTTP_QUOTA_EXCEEDED = MakeHResult(0x800406A4u);
inline constexpr HRESULT E_HTTP_BACKEND_UNAVAILABLE = MakeHResult(0x800406A5u);
inline constexpr HRESULT E_HTTP_FORBIDDEN = MakeHResult(0x800406A6u);
inline constexpr HRESULT E_HTTP_GONE = MakeHResult(0x800406A7u);
inline constexpr HRESULT E_HTTP_NOT_FOUND = MakeHResult(0x800406A8u);
inline constexpr HRESULT E_HTTP_CANNOT_MODIFY_EVENT = MakeHResult(0x800406A9u);
inline constexpr HRESULT E_HTTP_INTERNAL_FAILURE = MakeHResult(0x800406AAu);
inline constexpr HRESULT E_HTTP_BACKEND_ERROR = MakeHResult(0x800406ABu);
inline constexpr HRESULT E_HTTP_INSUFFICIENT_PERMISSIONS = MakeHResult(0x800406ACu);
inline constexpr HRESULT E_HTTP_NOT_ORGANIZER = MakeHResult(0x800406ADu);
inline constexpr HRESULT E_HTTP_INVALID_RESOURCE_ID = MakeHResult(0x800406AEu);
inline constexpr HRESULT E_HTTP_INVALID_START_TIME = MakeHResult(0x800406AFu);
inline constexpr HRESULT E_HTTP_BAD_REQUEST = MakeHResult(0x800406B0u);
// 409 "duplicate": an insert's client-chosen id exists already (a deleted event's too).
inline constexpr HRESULT E_HTTP_DUPLICATE_ID = MakeHResult(0x800406B1u);
// 410 "updatedMinTooLongAgo" or "fullSyncRequired": changes since the time asked
// for are no longer known; the list is to be read whole.
inline constexpr HRESULT E_HTTP_FULL_SYNC_REQUIRED = MakeHResult(0x800406B2u);
// A Google list whose pages never end (a token seen before in the walk, or
// more items or pages than any real list has): the walk was given up.
inline constexpr HRESULT E_GOOGLE_LIST_ENDLESS = MakeHResult(0x800406B3u);
// 403 "requiredAccessLevel": the calendar is read-only for the account, every
// change to it is refused.
inline constexpr HRESULT E_HTTP_WRITER_ACCESS_REQUIRED = MakeHResult(0x800406B4u);

inline constexpr HRESULT E_STOP_REQUESTED = MakeHResult(0x80040710u);
inline constexpr HRESULT E_NO_STORED_RECORD = MakeHResult(0x80040719u);
inline constexpr HRESULT E_TRANSPORT_FAILED = MakeHResult(0x800407A0u);
inline constexpr HRESULT E_CONNECT_FAILED = MakeHResult(0x800407A1u);

// Out of memory is the plain number 14 in the data layer and several framework functions.
inline constexpr HRESULT E_PLAIN_OUT_OF_MEMORY = 14;

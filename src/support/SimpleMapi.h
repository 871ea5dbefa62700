#pragma once

// The calls of a Simple MAPI mail library and the records they take. Linux has
// no system mail library of this kind: one may be placed beside the plug-in as
// kMapiLibraryName (none is by default); the support mail then hands its
// message to it, and otherwise to the user's mail program through a mailto link.
// The test mail library (standins/mail) implements these calls.

#include <cstdint>

inline constexpr const char* kMapiLibraryName = "libmapi32.so";
inline constexpr const char* kMapiSendMailName = "MAPISendMail";
inline constexpr const char* kMapiSendMailWName = "MAPISendMailW";

// Results.
inline constexpr uint32_t SUCCESS_SUCCESS = 0;
inline constexpr uint32_t MAPI_USER_ABORT = 1;
inline constexpr uint32_t MAPI_E_FAILURE = 2;
inline constexpr uint32_t MAPI_E_NOT_SUPPORTED = 26;
// Flags of a send: let the user log on and edit the message first.
inline constexpr uint32_t MAPI_LOGON_UI = 0x1;
inline constexpr uint32_t MAPI_DIALOG = 0x8;
inline constexpr uint32_t MAPI_TO = 1;
// A file not placed in the text.
inline constexpr uint32_t kMapiNoPosition = 0xFFFFFFFFu;

template <class Char>
struct MapiRecipient {
    uint32_t reserved = 0;
    uint32_t recipientClass = 0;
    const Char* name = nullptr;
    const Char* address = nullptr;
    uint32_t entryIdSize = 0;
    void* entryId = nullptr;
};

template <class Char>
struct MapiFile {
    uint32_t reserved = 0;
    uint32_t flags = 0;
    uint32_t position = 0;
    const Char* path = nullptr;
    const Char* fileName = nullptr;
    void* fileType = nullptr;
};

template <class Char>
struct MapiMessageOf {
    uint32_t reserved = 0;
    const Char* subject = nullptr;
    const Char* noteText = nullptr;
    const Char* messageType = nullptr;
    const Char* dateReceived = nullptr;
    const Char* conversationId = nullptr;
    uint32_t flags = 0;
    MapiRecipient<Char>* originator = nullptr;
    uint32_t recipientCount = 0;
    MapiRecipient<Char>* recipients = nullptr;
    uint32_t fileCount = 0;
    MapiFile<Char>* files = nullptr;
};

// 8-bit texts are in the ANSI code page, wide texts UTF-16.
using MapiMessage = MapiMessageOf<char>;
using MapiMessageW = MapiMessageOf<char16_t>;

extern "C" {
using MapiSendMailFn = uint32_t (*)(uintptr_t session, uintptr_t uiParam, MapiMessage* message, uint32_t flags,
                                    uint32_t reserved);
using MapiSendMailWFn = uint32_t (*)(uintptr_t session, uintptr_t uiParam, MapiMessageW* message, uint32_t flags,
                                     uint32_t reserved);
}

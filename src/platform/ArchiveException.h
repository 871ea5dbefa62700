#pragma once

// The two exception kinds that MFC's archives raise and that the system's
// record decoders raise and catch in their place. They never leave a component:
// the code that decodes a record catches them and returns a result code.
// A failed allocation is std::bad_alloc.

#include "platform/WinTypes.h"

class CArchiveException {
public:
    enum Cause : int {
        none = 0,
        genericException = 1,
        readOnly = 2,
        endOfFile = 3,
        writeOnly = 4,
        badIndex = 5,
        badClass = 6,
        badSchema = 7,
    };

    explicit CArchiveException(int cause = none) : m_cause(cause) {}
    int m_cause;
};

class COleException {
public:
    explicit COleException(HRESULT code) : m_sc(code) {}
    HRESULT m_sc;
};

[[noreturn]] inline void AfxThrowArchiveException(int cause) { throw CArchiveException(cause); }
[[noreturn]] inline void AfxThrowOleException(HRESULT code) { throw COleException(code); }

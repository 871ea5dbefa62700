// Placeholder until the log file lands: keeps the interface linkable.
#include "framework/LogMan.h"

CLogMan::CLogMan() = default;
CLogMan::~CLogMan() = default;
int CLogMan::Open(const WString&, char, BOOL, int, int) { return 1; }
void CLogMan::Flush() {}
void CLogMan::Close() {}
bool CLogMan::IsOpen() const { return fd_ >= 0; }
void CLogMan::LogMessage(CLogMan*, WStringView, int, const char*, int, BOOL, BOOL) {}
HRESULT CLogMan::LogError(CLogMan*, HRESULT code, WStringView, WStringView, int, const char*, int, BOOL, BOOL)
{
    return code;
}
char CLogMan::RegisterThread(CLogMan*, char mark) { return mark; }
void CLogMan::UnregisterThread(CLogMan*, char) {}
WString CLogMan::GetVerboseText(const CLogMan*, WStringView) { return {}; }
void CLogMan::WriteText(const char*, BOOL) {}
void CLogMan::WriteTextW(WStringView, BOOL) {}
void CLogMan::WriteRawText(const char*, BOOL) {}
void CLogMan::WriteRawTextW(WStringView, BOOL) {}
CLogMan* GetThreadLog() { return nullptr; }

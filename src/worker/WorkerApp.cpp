#include "worker/WorkerApp.h"

#include "framework/LogMan.h"
#include "framework/ProductConstants.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "google/LibicalSupport.h"
#include "sync/StopRequest.h"

CWorkerSyncDllApp::CWorkerSyncDllApp() = default;

CWorkerSyncDllApp::~CWorkerSyncDllApp() { ExitInstance(); }

BOOL CWorkerSyncDllApp::InitInstance()
{
    SetAppRegistryKey(GetProductString(PS_MAKER_NAME));

    uint32_t error = 0;
    stopEvent_ = platform::StopEvent::Create(kStopEventName, error);
    // an event that existed already shows its code as a warning
    CLogMan::LogError(GetThreadLog(), static_cast<HRESULT>(error), u"Global\\qmtrwstop", u"",
                      stopEvent_ ? LOG_LEVEL_WARNING : LOG_LEVEL_ERROR, __FILE__, __LINE__);
    SetSyncStopEvent(stopEvent_.get());

    UpdateStampValue();
    options_.DetectRightToLeft();
    LoadLibical();
    ReadLibicalOption();
    return TRUE;
}

int CWorkerSyncDllApp::ExitInstance()
{
    if (stopEvent_) {
        SetSyncStopEvent(nullptr);
        stopEvent_.reset();
    }
    UnloadLibical();
    return 0;
}

CWorkerSyncDllApp& GetWorkerApp()
{
    static CWorkerSyncDllApp* app = [] {
        // The libical binding's state must outlive the application, whose end unloads it.
        IsLibicalLoaded();
        static CWorkerSyncDllApp instance;
        instance.InitInstance();
        return &instance;
    }();
    return *app;
}

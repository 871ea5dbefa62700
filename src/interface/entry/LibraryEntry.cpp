// The library's start and end. The application object is made and initialised
// by the first call into the library, once every static part of the library
// has been constructed (at load time their order across files is not fixed),
// and ended when the library is unloaded or the process ends, before those
// parts go.

#include "interface/App.h"

namespace {

struct AppHolder {
    AppHolder() : app(std::make_unique<CApp>()) { app->InitInstance(); }
    ~AppHolder() { app->ExitInstance(); }
    std::unique_ptr<CApp> app;
};

}  // namespace

CApp& TheApp()
{
    static AppHolder holder;
    return *holder.app;
}

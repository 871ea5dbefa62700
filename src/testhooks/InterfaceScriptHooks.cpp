// Hooks of the interface library's test build: the host stand-in and the
// tests load that build with dlopen and reach its copy of the kit's script
// through these. They replace no behaviour of the exports beyond what the
// script does: windows are shown offscreen and answered, programs are recorded
// instead of started. The shipped library has none.
#include "framework/SupportUtilities.h"
#include "interface/App.h"
#include "platform/Format.h"
#include "platform/Launcher.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/UiScript.h"
#include "support/SendEmail.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct HookState {
    platform::ui::UiScript script;
    std::unique_ptr<platform::ui::ScopedUiScript> scope;
    std::unique_ptr<platform::ScopedLaunchHook> launches;
    std::vector<std::vector<std::string>> launched;
    size_t supportStart = 0;
};
std::unique_ptr<HookState> g_state;

std::string Escaped(const std::u16string& text)
{
    std::string out;
    for (char c : platform::ToUtf8Lenient(text)) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

}  // namespace

#define QMTR_TEST_HOOK extern "C" __attribute__((visibility("default")))

// Starts a script: pictures into screenshotDir (may be null), the boxes
// answered with answers[0..count) and then their default buttons, programs
// recorded instead of started.
QMTR_TEST_HOOK void qmtr_testhook_ui_begin(const char* screenshotDir, const char* prefix, const int* answers, int count)
{
    TheApp();
    g_state.reset();
    g_state = std::make_unique<HookState>();
    if (screenshotDir)
        g_state->script.screenshotDir = screenshotDir;
    if (prefix)
        g_state->script.screenshotPrefix = prefix;
    for (int i = 0; i < count && answers; ++i)
        g_state->script.boxAnswers.push_back(answers[i]);
    if (CApp* app = GetApp())
        g_state->supportStart = app->GetSupportRequests().size();
    g_state->scope = std::make_unique<platform::ui::ScopedUiScript>(g_state->script);
    HookState* state = g_state.get();
    g_state->launches = std::make_unique<platform::ScopedLaunchHook>([state](const std::vector<std::string>& argv) {
        state->launched.push_back(argv);
        return true;
    });
}

// What happened since the start, one event a line, fields separated by tabs:
//   box <style> <answer> <caption> <text>     (line breaks written as \n)
//   dialog <caption>
//   launch <argv...>
//   support <kind> <mode> <settings> <dump> <openFolder>
//   picture <file>
// Copies at most size - 1 bytes and a terminator; returns the whole length.
QMTR_TEST_HOOK int qmtr_testhook_ui_record(char* buffer, int size)
{
    std::string text;
    if (g_state) {
        for (const auto& box : g_state->script.boxes)
            text += platform::Format("box\t%#x\t%d\t%s\t%s\n", box.style, box.answer, Escaped(box.caption),
                                     Escaped(box.text));
        for (const auto& caption : g_state->script.dialogs)
            text += "dialog\t" + Escaped(caption) + "\n";
        for (const auto& argv : g_state->launched) {
            text += "launch";
            for (const auto& arg : argv)
                text += "\t" + arg;
            text += "\n";
        }
        for (const auto& file : g_state->script.screenshots)
            text += "picture\t" + file + "\n";
    }
    CApp* app = GetApp();
    if (app && g_state) {
        const auto requests = app->GetSupportRequests();
        for (size_t i = g_state->supportStart; i < requests.size(); ++i) {
            const auto& r = requests[i];
            text += platform::Format("support\t%d\t%d\t%d\t%d\t%d\n", r.kind, r.mode, r.settings, r.dump, r.openFolder);
        }
    }
    if (buffer && size > 0) {
        const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(text.size());
}

// A property sheet the script shows then shows each of its pages in turn, a
// picture of each, before it is closed with Cancel; other dialogs close so at once.
QMTR_TEST_HOOK void qmtr_testhook_ui_visit_pages(int pressOk)
{
    if (!g_state)
        return;
    g_state->script.onDialogShown = [pressOk](QWidget& window) {
        auto* dialog = qobject_cast<platform::ui::Dialog*>(&window);
        if (auto* sheet = qobject_cast<platform::ui::PropertySheet*>(&window)) {
            for (int i = 0; i < sheet->GetPageCount() && sheet->isVisible(); ++i)
                if (i != sheet->GetActiveIndex() && sheet->SetActivePage(i))
                    platform::ui::SaveScreenshot(*sheet, sheet->GetCaption() + u" " + sheet->GetPage(i)->GetTitle());
            if (pressOk && sheet->isVisible())
                sheet->PressButton(platform::ui::PSBTN_OK);
        }
        if (dialog && dialog->isVisible())
            dialog->EndDialog(IDCANCEL);
    };
}

QMTR_TEST_HOOK void qmtr_testhook_ui_end() { g_state.reset(); }

// Runs the support sequence as an error box's Yes does (bug report, the given
// package mode, settings, folder opened), lets the UI thread show what the mail
// leaves for the user, and copies the package path (UTF-8; empty when none was
// made). Returns the path's whole length. With QMTR_SCREENSHOTS set, the
// windows are pictured there and every box takes its default button.
QMTR_TEST_HOOK int qmtr_testhook_send_logs(int mode, char* buffer, int size)
{
    CApp& app = TheApp();
    platform::ui::EnsureApplication();
    platform::ui::UiScript script;
    std::unique_ptr<platform::ui::ScopedUiScript> scope;
    if (const char* dir = std::getenv("QMTR_SCREENSHOTS"); dir && *dir) {
        script.screenshotDir = dir;
        script.screenshotPrefix = "send-logs";
        scope = std::make_unique<platform::ui::ScopedUiScript>(script);
    }
    app.SendLogsToSupport(nullptr, 2, mode, 1, 0, 1, 0, nullptr, nullptr, nullptr);
    if (const auto handle = app.GetMailThread().GetThreadHandle()) {
        platform::WaitObject* objects[] = {&handle->ended};
        WaitWithMessages(1, objects, 0, platform::kWaitInfinite, 0x1CFF);
    }
    WaitWithMessages(0, nullptr, 0, 200, 0x1CFF);
    const auto requests = app.GetSupportRequests();
    const std::string path = requests.empty() ? std::string() : platform::ToUtf8Lenient(requests.back().packagePath);
    if (buffer && size > 0) {
        const size_t n = std::min(path.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, path.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(path.size());
}

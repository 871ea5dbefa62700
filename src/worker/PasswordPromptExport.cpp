// The worker library's door for the data-file password prompt: the worker
// shows no window, so the host hands it the prompt of a library that can.

#include "calendar/PasswordPrompt.h"
#include "qmtr/qmtr.h"

extern "C" void SetPasswordPrompt(QmtrPasswordPrompt prompt)
{
    if (!prompt) {
        SetDataFilePasswordPrompt(nullptr);
        return;
    }
    SetDataFilePasswordPrompt(
        [prompt](void* parent, const std::u16string& path, const std::u16string& storedName, CDbManager* db) {
            return prompt(parent, path.c_str(), storedName.c_str(), db);
        });
}

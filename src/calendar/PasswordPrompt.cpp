/*
 * The prompt is set and copied under one mutex; the run uses the copy, so the prompt itself is
 * called with the lock released.
 */
#include "calendar/PasswordPrompt.h"

#include <mutex>

namespace {
constexpr int kCancel = 2;
std::mutex g_lock;
DataFilePasswordPrompt g_prompt;
}  // namespace

void SetDataFilePasswordPrompt(DataFilePasswordPrompt prompt)
{
    std::lock_guard guard(g_lock);
    g_prompt = std::move(prompt);
}

int RunDataFilePasswordPrompt(void* parent, const std::u16string& path, const std::u16string& storedName,
                              CDbManager* db)
{
    DataFilePasswordPrompt prompt;
    {
        std::lock_guard guard(g_lock);
        prompt = g_prompt;
    }
    // An empty prompt or a null record manager answers 2 (cancel) without a call.
    return prompt && db ? prompt(parent, path, storedName, db) : kCancel;
}

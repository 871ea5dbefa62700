#pragma once

// The data-file password prompt, reached without window code: the library
// that can show windows (the interface library, or a host) installs the
// prompt, and the data-file code asks through it. Without an installed prompt
// the answer is Cancel, which the callers treat as a wrong password.

#include "platform/Text.h"

#include <cstdint>
#include <functional>

class CDbManager;

// IDOK (1) after a correct password, which the prompt has checked through the
// record manager; IDCANCEL (2) otherwise. parent is a window handle or null.
using DataFilePasswordPrompt =
    std::function<int(void* parent, const std::u16string& path, const std::u16string& storedName, CDbManager* db)>;

// Installs the prompt of this library (an empty one removes it).
void SetDataFilePasswordPrompt(DataFilePasswordPrompt prompt);
int RunDataFilePasswordPrompt(void* parent, const std::u16string& path, const std::u16string& storedName,
                              CDbManager* db);

// The prompt as a dialog of the kit, for the libraries that link the UI
// (calendar/ui/DataFilePassword.cpp); parent is a window handle or null.
int RunDataFilePasswordDialog(void* parent, const std::u16string& path, const std::u16string& storedName,
                              CDbManager* db);

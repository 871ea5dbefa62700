#pragma once

// The dialog that asks for the password of a data file the record manager
// has open. It checks the typed password against the file, so that a correct
// entry leaves the manager's cipher current, and closes with OK only then; a
// wrong one costs a second and a message, and the dialog stays for another try.

#include "platform/ui/Dialog.h"

class CDbManager;

inline constexpr int IDD_DATA_FILE_PASSWORD = 13014;
inline constexpr int IDC_PASSWORD_PROMPT = 1036;
inline constexpr int IDC_PASSWORD_PATH = 1118;
inline constexpr int IDC_PASSWORD_EDIT = 1123;
inline constexpr unsigned IDS_WRONG_PASSWORD = 59169;

class CDataFilePassword : public platform::ui::Dialog {
    Q_OBJECT
public:
    CDataFilePassword(const std::u16string& path, const std::u16string& storedName, CDbManager* db, HWND parent);
    ~CDataFilePassword() override;

    // The accepted password, after OK.
    const std::u16string& GetPassword() const { return password_; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    std::u16string password_;
    std::u16string storedName_;
    std::u16string path_;
    CDbManager* db_;  // not owned
};

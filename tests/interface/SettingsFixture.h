#pragma once

// The settings dialogs' fixture: windows offscreen with a script, fresh
// registry hives, the Google stand-in with a granted account, a service
// pointed at it, and a data file opened as the host opens it.

#include "GoogleStandin.h"
#include "calendar/ItemTypeMan.h"
#include "calendar/StorageMan.h"
#include "common/UiFixture.h"
#include "framework/ResultCodes.h"
#include "google/ServiceGCal.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace qmtr::test {

class SettingsFixture : public UiFixture {
protected:
    static constexpr const char* kAccessToken = "ya29.settings";
    static constexpr const char* kRefreshToken = "1//settings";

    void SetUp() override
    {
        UiFixture::SetUp();
        std::filesystem::create_directories(dir_ / "state");
        std::filesystem::create_directories(dir_ / "data");
        setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ASSERT_TRUE(standin_.Start());
        GoogleEndpoints endpoints;
        endpoints.accountsUrl = standin_.BaseUrl();
        endpoints.apiHost = standin_.HostPort();
        endpoints.clientId = standin::GoogleStandin::kDefaultClientId;
        endpoints.clientSecret = standin::GoogleStandin::kDefaultClientSecret;
        SetGoogleEndpoints(endpoints);
        standin_.AddTokens(kAccessToken, kRefreshToken);
        service_.SetHttps(0);
        service_.SetTokens(platform::ToUtf16(kAccessToken), platform::ToUtf16(kRefreshToken));
    }
    void TearDown() override
    {
        if (db_.IsOpen())
            db_.Close();
        standin_.Stop();
        ResetGoogleEndpoints();
        UiFixture::TearDown();
    }

    // A new data file, opened for writing as the host opens it, with its item types loaded.
    void OpenDataFile(bool readOnly = false)
    {
        dataFile_ = dir_ / "Calendar.vcd";
        if (!std::filesystem::exists(dataFile_)) {
            CDbManager maker;
            ASSERT_EQ(maker.CreateDataFile(platform::ToUtf16(dataFile_.string()), u"Calendar", u"", nullptr, FALSE),
                      S_OK);
            maker.Close();
        }
        ASSERT_EQ(db_.Open(platform::ToUtf16(dataFile_.string()), readOnly ? TRUE : FALSE), S_OK);
        ASSERT_EQ(db_.ValidateHeader(), S_OK);
        db_.SetOpen(TRUE);
        ASSERT_EQ(types_.Load(&db_), S_OK);
    }

    // Runs the work on a dialog of that class once it is on screen; the work
    // must end it. Dialogs of other classes go to nested_.
    template <class Dialog>
    void OnShown(std::function<void(Dialog&)> work)
    {
        script_.onDialogShown = [this, work](QWidget& shown) {
            if (auto* dialog = dynamic_cast<Dialog*>(&shown))
                work(*dialog);
            else if (nested_)
                nested_(shown);
            else
                ADD_FAILURE() << "unexpected dialog";
        };
    }
    std::function<void(QWidget&)> nested_;

    // The texts of the boxes shown so far.
    std::vector<std::u16string> BoxTexts() const
    {
        std::vector<std::u16string> texts;
        for (const auto& box : script_.boxes)
            texts.push_back(box.text);
        return texts;
    }

    standin::GoogleStandin standin_;
    CServiceGCal service_;
    std::filesystem::path dataFile_;
    CDbManager db_;
    CItemTypeMan types_;
};

}  // namespace qmtr::test

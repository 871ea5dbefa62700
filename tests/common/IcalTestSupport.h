#pragma once

#include "framework/SupportTime.h"
#include "google/LibicalSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace qmtr::test {

// Loads the system's libical for the test and unloads it after.
class WithLibical : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadLibical();
        ASSERT_TRUE(IsLibicalLoaded()) << GetLibicalLoadError();
    }
    void TearDown() override
    {
        while (IsLibicalLoaded())
            UnloadLibical();
    }
};

// Owns a parsed component.
class Component {
public:
    explicit Component(const std::string& text) : component_(Libical().icalparser_parse_string(text.c_str())) {}
    explicit Component(icalcomponent* component) : component_(component) {}
    ~Component()
    {
        if (component_)
            Libical().icalcomponent_free(component_);
    }
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;
    icalcomponent* get() const { return component_; }

private:
    icalcomponent* component_;
};

inline std::string WrapInEvent(const std::string& line) { return "BEGIN:VEVENT\r\n" + line + "\r\nEND:VEVENT\r\n"; }

inline icaltimetype IcalTime(int year, int month, int day, int hour, int minute, int second, bool utc)
{
    icaltimetype time{};
    time.year = year;
    time.month = month;
    time.day = day;
    time.hour = hour;
    time.minute = minute;
    time.second = second;
    time.zone = utc ? Libical().icaltimezone_get_utc_timezone() : nullptr;
    return time;
}

}  // namespace qmtr::test

#include "worker/SeriesSides.h"

#include "StandinUtil.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>

namespace qmtr::test {

Lines ListedOccurrences(const std::string& listJson)
{
    rapidjson::Document doc;
    doc.Parse(listJson.c_str());
    Lines lines;
    if (doc.HasParseError() || !doc.IsObject()) {
        ADD_FAILURE() << listJson;
        return lines;
    }
    for (const auto& event : doc["events"].GetArray()) {
        if (!event.HasMember("occurrences")) {
            lines.emplace_back(event["subject"].GetString());
            continue;
        }
        for (const auto& occurrence : event["occurrences"].GetArray())
            lines.emplace_back(occurrence.GetString());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

Lines GoogleOccurrences(const standin::GoogleStandin& google, const std::string& calendarId, int count)
{
    Lines lines;
    for (const auto& id : google.EventIds(calendarId)) {
        rapidjson::Document doc;
        doc.Parse(google.GetEvent(calendarId, id).c_str());
        if (doc.HasParseError() || std::string(doc["status"].GetString()) == "cancelled")
            continue;
        const std::string subject = doc.HasMember("summary") ? doc["summary"].GetString() : "";
        // An exception shows among its series' instances; one the calendar holds
        // without a live series shows alone, as a single event.
        if (doc.HasMember("recurringEventId")) {
            rapidjson::Document series;
            series.Parse(google.GetEvent(calendarId, doc["recurringEventId"].GetString()).c_str());
            if (series.HasParseError() || !series.IsObject() ||
                std::string(series["status"].GetString()) == "cancelled")
                lines.push_back(subject);
            continue;
        }
        if (!doc.HasMember("recurrence")) {
            lines.push_back(subject);
            continue;
        }
        for (const auto& text : google.EventInstances(calendarId, id, count)) {
            rapidjson::Document instance;
            instance.Parse(text.c_str());
            const auto& start = instance["start"];
            std::string when;
            if (start.HasMember("date")) {
                when = start["date"].GetString();
            } else {
                const auto ms = standin::ParseRfc3339(start["dateTime"].GetString());
                when = ms ? standin::FormatRfc3339(*ms).substr(0, 16) + "Z" : "?";
            }
            lines.push_back(when + " " + (instance.HasMember("summary") ? instance["summary"].GetString() : ""));
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace qmtr::test

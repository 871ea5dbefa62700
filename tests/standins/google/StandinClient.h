#pragma once

// A small libcurl client for driving the stand-in's routes in tests.

#include "GoogleStandin.h"

#include <curl/curl.h>
#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace standin::test {

struct Response {
    long status = 0;
    CURLcode curl = CURLE_OK;
    std::vector<std::string> headers;  // "Name: value" lines, status line excluded
    std::string body;                  // as received (not inflated)
    long connects = 0;                 // new connections this transfer opened

    std::string Header(const std::string& name) const;
    rapidjson::Document Json() const;  // parses the body (inflated when gzipped)
    std::string Text() const;          // body, inflated when gzipped
};

struct RequestOptions {
    std::vector<std::string> headers;
    std::string caFile;  // for https: verify against this CA
};

// One easy handle, so that connections are reused as the product's client does.
class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Response Send(const std::string& method, const std::string& url, const std::string& body = "",
                  const RequestOptions& options = {});
    Response Get(const std::string& url, const RequestOptions& options = {}) { return Send("GET", url, "", options); }

private:
    CURL* curl_;
};

// A stand-in started for one test, with a valid token pair and a client.
class StandinTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    RequestOptions Auth(std::vector<std::string> extra = {}) const;
    std::string Api(const std::string& path) const { return standin_.BaseUrl() + path; }
    std::string EventsUrl(const std::string& calendar = "standin.user%40example.com") const
    {
        return Api("/calendar/v3/calendars/" + calendar + "/events");
    }
    std::string TasksUrl(const std::string& list = GoogleStandin::kDefaultTaskListId) const
    {
        return Api("/tasks/v1/lists/" + list + "/tasks");
    }
    Response Get(const std::string& url) { return client_.Get(url, Auth()); }
    Response Send(const std::string& method, const std::string& url, const std::string& body = "")
    {
        return client_.Send(method, url, body, Auth({"Content-Type: application/json"}));
    }
    // Inserts a timed event through the API and returns its id.
    std::string InsertEvent(const std::string& summary, const std::string& start = "2026-12-14T09:00:00Z",
                            const std::string& end = "2026-12-14T10:00:00Z");

    GoogleStandin standin_;
    Client client_;
    const std::string accessToken_ = "ya29.test-access";
    const std::string refreshToken_ = "1//test-refresh";
};

// The reason of Google's error body, "" when the body is not one.
std::string ErrorReason(const Response& r);
std::string ErrorMessage(const Response& r);

}  // namespace standin::test

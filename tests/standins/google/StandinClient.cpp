#include "StandinClient.h"

#include "StandinUtil.h"

namespace standin::test {

namespace {
size_t Collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}
size_t CollectHeader(char* data, size_t size, size_t count, void* out)
{
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    auto* headers = static_cast<std::vector<std::string>*>(out);
    if (line.rfind("HTTP/", 0) == 0)
        headers->clear();  // a new reply (after 100 Continue)
    else if (!line.empty())
        headers->push_back(line);
    return size * count;
}
}  // namespace

std::string Response::Header(const std::string& name) const
{
    for (const std::string& h : headers) {
        size_t colon = h.find(':');
        if (colon != std::string::npos && EqualsNoCase(h.substr(0, colon), name)) {
            size_t start = h.find_first_not_of(' ', colon + 1);
            return start == std::string::npos ? "" : h.substr(start);
        }
    }
    return "";
}

std::string Response::Text() const
{
    if (Header("Content-Encoding") != "gzip")
        return body;
    std::string out;
    EXPECT_TRUE(Gunzip(body, 1u << 30, &out));
    return out;
}

rapidjson::Document Response::Json() const
{
    rapidjson::Document doc;
    std::string text = Text();
    doc.Parse(text.c_str(), text.size());
    EXPECT_FALSE(doc.HasParseError()) << text;
    return doc;
}

Client::Client() : curl_(curl_easy_init()) {}
Client::~Client() { curl_easy_cleanup(curl_); }

Response Client::Send(const std::string& method, const std::string& url, const std::string& body,
                      const RequestOptions& options)
{
    Response r;
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &CollectHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 30L);
    if (!options.caFile.empty())
        curl_easy_setopt(curl_, CURLOPT_CAINFO, options.caFile.c_str());
    curl_slist* list = nullptr;
    for (const std::string& h : options.headers)
        list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    if (method == "GET") {
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    } else {
        if (method != "POST")
            curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (method != "DELETE" || !body.empty()) {
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        }
    }
    r.curl = curl_easy_perform(curl_);
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &r.connects);
    curl_slist_free_all(list);
    return r;
}

void StandinTest::SetUp()
{
    std::string error;
    ASSERT_TRUE(standin_.Start({}, &error)) << error;
    standin_.AddTokens(accessToken_, refreshToken_);
}

void StandinTest::TearDown() { standin_.Stop(); }

RequestOptions StandinTest::Auth(std::vector<std::string> extra) const
{
    RequestOptions o;
    o.headers = std::move(extra);
    o.headers.push_back("Authorization: Bearer " + accessToken_);
    return o;
}

std::string StandinTest::InsertEvent(const std::string& summary, const std::string& start, const std::string& end)
{
    Response r = Send("POST", EventsUrl(),
                      "{\"summary\":\"" + summary + "\",\"start\":{\"dateTime\":\"" + start +
                          "\"},\"end\":{\"dateTime\":\"" + end + "\"}}");
    EXPECT_EQ(200, r.status) << r.Text();
    auto doc = r.Json();
    return doc.IsObject() && doc.HasMember("id") ? doc["id"].GetString() : "";
}

std::string ErrorReason(const Response& r)
{
    auto doc = r.Json();
    if (!doc.IsObject() || !doc.HasMember("error") || !doc["error"].IsObject())
        return "";
    auto& errors = doc["error"]["errors"];
    return errors.IsArray() && errors.Size() == 1 ? errors[0]["reason"].GetString() : "";
}

std::string ErrorMessage(const Response& r)
{
    auto doc = r.Json();
    if (!doc.IsObject() || !doc.HasMember("error") || !doc["error"].IsObject())
        return "";
    return doc["error"]["message"].GetString();
}

}  // namespace standin::test

// qmtr-browser [--log FILE] [--max-hops N] URL
//
// Plays the user's web browser for the authorization: requests the link with
// GET and follows each redirect (Location, relative or absolute) until a page
// answers, as a browser does when the user has already granted access. With
// --log every hop is appended to FILE as "<status> <url>" and the last page's
// body follows after a line "--". Ends with 0 when the last answer was 200.

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

size_t Collect(char* data, size_t size, size_t count, void* out)
{
    std::string& body = *static_cast<std::string*>(out);
    // A page is small; a browser stand-in needs no more than this.
    if (body.size() < (1u << 20))
        body.append(data, size * count);
    return size * count;
}

int Usage()
{
    std::fprintf(stderr, "usage: qmtr-browser [--log FILE] [--max-hops N] URL\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string logPath, url;
    long maxHops = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc)
            logPath = argv[++i];
        else if (std::strcmp(argv[i], "--max-hops") == 0 && i + 1 < argc)
            maxHops = std::strtol(argv[++i], nullptr, 10);
        else if (url.empty() && argv[i][0] != '-')
            url = argv[i];
        else
            return Usage();
    }
    if (url.empty())
        return Usage();
    FILE* log = logPath.empty() ? nullptr : std::fopen(logPath.c_str(), "a");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    if (!curl)
        return 1;
    long status = 0;
    std::string body;
    for (long hop = 0; hop <= maxHops; ++hop) {
        body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "qmtr-browser/1");
        const CURLcode result = curl_easy_perform(curl);
        status = 0;
        if (result == CURLE_OK)
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (log)
            std::fprintf(log, "%ld %s\n", status, url.c_str());
        char* next = nullptr;
        if (result != CURLE_OK || status < 300 || status > 399 ||
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
            break;
        url = next;
    }
    if (log) {
        std::fprintf(log, "--\n%s\n", body.c_str());
        std::fclose(log);
    }
    curl_easy_cleanup(curl);
    curl_global_cleanup();
    return status == 200 ? 0 : 1;
}

// google-standin: serves the local Google stand-in until stopped.
//   google-standin --port N [--state FILE | --load FILE] [--https CERT KEY]
//                  [--client-id ID --client-secret SECRET]
// The first line of output is the base address; test calls go to <base>/_standin/.
// --load reads a state file at start and never writes it: a benchmark's
// stand-in keeps its state in memory, so that no state write holds a request.

#include "GoogleStandin.h"
#include "StandinHttp.h"
#include "StandinUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: google-standin --port N [--state FILE | --load FILE] [--https CERT KEY]\n"
                 "                      [--client-id ID --client-secret SECRET]\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv)
{
    standin::Options options;
    std::string clientId, clientSecret, load;
    bool havePort = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--port") {
            const char* v = next();
            char* end = nullptr;
            long port = v ? std::strtol(v, &end, 10) : -1;
            if (!v || *end || port < 0 || port > 65535)
                return Usage();
            options.port = static_cast<uint16_t>(port);
            havePort = true;
        } else if (a == "--state") {
            const char* v = next();
            if (!v)
                return Usage();
            options.stateFile = v;
        } else if (a == "--load") {
            const char* v = next();
            if (!v)
                return Usage();
            load = v;
        } else if (a == "--https") {
            const char* cert = next();
            const char* key = next();
            if (!cert || !key)
                return Usage();
            options.https = true;
            options.certFile = cert;
            options.keyFile = key;
        } else if (a == "--client-id") {
            const char* v = next();
            if (!v)
                return Usage();
            clientId = v;
        } else if (a == "--client-secret") {
            const char* v = next();
            if (!v)
                return Usage();
            clientSecret = v;
        } else {
            return Usage();
        }
    }
    if (!havePort || clientId.empty() != clientSecret.empty() || (!load.empty() && !options.stateFile.empty()))
        return Usage();
    std::string loaded;
    if (!load.empty() && !standin::ReadFile(load, &loaded)) {
        std::fprintf(stderr, "google-standin: cannot read %s\n", load.c_str());
        return 1;
    }

    // before the server starts its threads, which inherit the mask
    standin::BlockStopSignals();
    standin::GoogleStandin standin;
    std::string error;
    if (!standin.Start(options, &error)) {
        std::fprintf(stderr, "google-standin: %s\n", error.c_str());
        return 1;
    }
    if (!load.empty() && !standin.LoadStateJson(loaded, &error)) {
        std::fprintf(stderr, "google-standin: %s\n", error.c_str());
        return 1;
    }
    if (!clientId.empty())
        standin.SetClient(clientId, clientSecret);
    std::printf("%s\n", standin.BaseUrl().c_str());
    std::fflush(stdout);

    standin::WaitForStopSignal();
    standin.Stop();
    return 0;
}

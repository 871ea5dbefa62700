// site-standin: the product's web site on 127.0.0.1 for the demo.
//   site-standin [--port N] [--https CERT KEY] [--latest VERSION]
// The first line of output is the base address. POST /_standin/version with
// {"latest":"6.3.6.0"} or {"status":404,"body":"..."} changes the version
// answer; GET /_standin/log lists the requests.

#include "SiteStandin.h"
#include "StandinUtil.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {}  // namespace

int main(int argc, char** argv)
{
    standin::SiteOptions options;
    std::string latest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            options.port = static_cast<uint16_t>(std::atoi(argv[++i]));
        } else if (arg == "--https" && i + 2 < argc) {
            options.https = true;
            options.certFile = argv[++i];
            options.keyFile = argv[++i];
        } else if (arg == "--latest" && i + 1 < argc) {
            latest = argv[++i];
        } else {
            std::fprintf(stderr, "usage: site-standin [--port N] [--https CERT KEY] [--latest VERSION]\n");
            return 2;
        }
    }
    // before the server starts its threads, which inherit the mask
    standin::BlockStopSignals();
    standin::SiteStandin site;
    std::string error;
    if (!site.Start(options, &error)) {
        std::fprintf(stderr, "site-standin: %s\n", error.c_str());
        return 1;
    }
    if (!latest.empty())
        site.SetLatestVersion(latest);
    std::printf("%s\n", site.BaseUrl().c_str());
    std::fflush(stdout);
    standin::WaitForStopSignal();
    site.Stop();
    return 0;
}

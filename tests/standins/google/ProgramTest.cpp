// google-standin as a program: base address on the first line, the admin path, the state file.

#include "StandinClient.h"

#include "common/TestEnv.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

extern char** environ;

using namespace standin;
using namespace standin::test;

namespace {

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Program {
public:
    explicit Program(const std::string& stateFile)
    {
        std::string path = std::string(STANDIN_TEST_BINARY_DIR) + "/standins/google/google-standin";
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> args = {path,  "--port",          "0",      "--state", stateFile, "--client-id",
                                         "cid", "--client-secret", "csecret"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        char line[256] = {};
        if (out && std::fgets(line, sizeof line, out))
            base_ = line;
        if (out)
            std::fclose(out);
        while (!base_.empty() && base_.back() == '\n')
            base_.pop_back();
    }
    ~Program() { Stop(); }
    int Stop()
    {
        int status = -1;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, &status, 0);
            pid_ = 0;
        }
        return status;
    }
    const std::string& Base() const { return base_; }

private:
    pid_t pid_ = 0;
    std::string base_;
};

TEST(StandinProgram, ServesAndKeepsItsStateFile)
{
    qmtr::test::TempDir dir;
    const std::string state = (dir / "state.json").string();
    std::string eventId;
    {
        Program program(state);
        ASSERT_EQ(0u, program.Base().rfind("http://127.0.0.1:", 0)) << program.Base();
        Client client;
        RequestOptions json;
        json.headers = {"Content-Type: application/json"};
        EXPECT_EQ(200, client
                           .Send("POST", program.Base() + "/_standin/tokens",
                                 R"({"access_token":"a","refresh_token":"r"})", json)
                           .status);
        Response ev =
            client.Send("POST", program.Base() + "/_standin/calendars/primary/events",
                        R"({"summary":"kept","start":{"date":"2026-12-14"},"end":{"date":"2026-12-15"}})", json);
        ASSERT_EQ(200, ev.status) << ev.Text();
        eventId = ev.Json()["id"].GetString();
        // Asking for the state writes the file at once; a later change reaches it shortly.
        EXPECT_EQ(200, client.Get(program.Base() + "/_standin/state").status);
        EXPECT_NE(std::string::npos, FileText(state).find(eventId));
        EXPECT_EQ(200, client
                           .Send("PATCH", program.Base() + "/_standin/calendars/primary/events/" + eventId,
                                 R"({"location":"written later"})", json)
                           .status);
        for (int i = 0; i < 100 && FileText(state).find("written later") == std::string::npos; ++i)
            usleep(50 * 1000);
        EXPECT_NE(std::string::npos, FileText(state).find("written later"));
        // the client registered on the command line can refresh
        Response token = client.Send("POST", program.Base() + "/o/oauth2/token",
                                     "grant_type=refresh_token&refresh_token=r&client_id=cid&client_secret=csecret");
        EXPECT_EQ(200, token.status) << token.Text();
        EXPECT_EQ(
            200,
            client
                .Send(
                    "POST", program.Base() + "/_standin/faults",
                    R"({"method":"GET","path":"/calendar/v3/users/me/calendarList","status":503,"reason":"backendError"})",
                    json)
                .status);
        RequestOptions auth;
        auth.headers = {"Authorization: Bearer a"};
        EXPECT_EQ(503, client.Get(program.Base() + "/calendar/v3/users/me/calendarList", auth).status);
        Response log = client.Get(program.Base() + "/_standin/log");
        auto entries = log.Json();
        ASSERT_TRUE(entries.IsArray());
        EXPECT_EQ(2u, entries.Size()) << "the admin path is not logged";
        // the counts of the same requests, by method and first path segment, and cleared with the log
        auto counts = client.Get(program.Base() + "/_standin/log/counts").Json();
        EXPECT_EQ(2, counts["requests"].GetInt());
        EXPECT_EQ(1, counts["byRoute"]["POST /o"].GetInt());
        EXPECT_EQ(1, counts["byRoute"]["GET /calendar"].GetInt());
        EXPECT_GE(counts["connections"].GetInt(), 1);
        EXPECT_EQ(200, client.Send("DELETE", program.Base() + "/_standin/log", "").status);
        EXPECT_EQ(0, client.Get(program.Base() + "/_standin/log/counts").Json()["requests"].GetInt());
        EXPECT_EQ(0, program.Stop());
    }
    {
        Program again(state);
        Client client;
        RequestOptions auth;
        auth.headers = {"Authorization: Bearer a"};
        Response ev = client.Get(again.Base() + "/calendar/v3/calendars/primary/events/" + eventId, auth);
        EXPECT_EQ(200, ev.status) << ev.Text();
        EXPECT_STREQ("kept", ev.Json()["summary"].GetString());
    }
}

}  // namespace

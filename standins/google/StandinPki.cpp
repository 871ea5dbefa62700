#include "GoogleStandin.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

extern char** environ;

namespace standin {

namespace {
// Runs openssl with an argument vector (no shell); its output goes to /dev/null.
bool RunOpenssl(const std::vector<std::string>& args, std::string* error)
{
    // argv holds pointers into the strings of args, so args must outlive the spawn call; the list
    // ends with a null entry as an exec-style argument vector requires.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("openssl"));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error go to /dev/null, so openssl's progress text stays out of the
    // caller's output and a failure shows only as the exit status.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (error)
            *error = "cannot run openssl";
        return false;
    }
    int status = 0;
    // Retries the wait when a signal interrupts it, so the status read below belongs to the
    // finished child.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A child killed by a signal fails just like a nonzero exit; the message names only the
    // subcommand, e.g. "openssl x509 failed".
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (error)
            *error = "openssl " + (args.empty() ? std::string() : args[0]) + " failed";
        return false;
    }
    return true;
}
}  // namespace

bool MakeTestPki(const std::filesystem::path& folder, TestPki* out, std::string* error)
{
    std::error_code ec;
    // A failure to create the folder is not reported here; it surfaces when the extension file
    // cannot be written.
    std::filesystem::create_directories(folder, ec);
    const std::string dir = folder.string();
    const std::string ca = dir + "/ca.pem", caKey = dir + "/ca.key";
    const std::string other = dir + "/other-ca.pem", otherKey = dir + "/other-ca.key";
    const std::string key = dir + "/server.key", csr = dir + "/server.csr", cert = dir + "/server.pem";
    const std::string ext = dir + "/server.ext";
    {
        std::ofstream e(ext);
        // These are the server certificate's extensions: the names it is valid for, not a CA, and
        // server authentication only. The x509 step below reads this file through -extfile.
        e << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
             "basicConstraints=CA:FALSE\n"
             "keyUsage=digitalSignature,keyEncipherment\n"
             "extendedKeyUsage=serverAuth\n";
        if (!e) {
            if (error)
                *error = "cannot write " + ext;
            return false;
        }
    }
    // Every key is a prime256v1 elliptic-curve key, and -nodes leaves the key file unencrypted.
    const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto caArgs = [&](const std::string& certOut, const std::string& keyOut, const std::string& name) {
        std::vector<std::string> a = {"req", "-x509"};
        a.insert(a.end(), ecKey.begin(), ecKey.end());
        a.insert(a.end(), {"-keyout", keyOut, "-out", certOut, "-days", "2", "-subj", "/CN=" + name, "-addext",
                           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        return a;
    };
    std::vector<std::string> req = {"req"};
    req.insert(req.end(), ecKey.begin(), ecKey.end());
    req.insert(req.end(), {"-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"});
    // The order matters: the first CA's certificate and key and the CSR must exist before x509
    // signs. The second CA signs nothing, so a client that trusts only other-ca.pem cannot verify
    // server.pem.
    if (!RunOpenssl(caArgs(ca, caKey, "Standin Test CA"), error) ||
        !RunOpenssl(caArgs(other, otherKey, "Standin Other CA"), error) || !RunOpenssl(req, error) ||
        !RunOpenssl({"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out", cert, "-days",
                     "2", "-extfile", ext},
                    error))
        return false;
    // out is filled only after every step succeeded; a null out just skips it.
    if (out) {
        out->caFile = ca;
        out->certFile = cert;
        out->keyFile = key;
        out->otherCaFile = other;
    }
    return true;
}

}  // namespace standin

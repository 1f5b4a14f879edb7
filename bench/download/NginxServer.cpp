/*
 * Runs a private web server for the length of one object's life: it finds the program, picks a
 * port, writes a configuration, spawns the process and polls until a connection succeeds. The
 * constructor does all of this and doesn't report these failures by throwing; they end up as text
 * in failure_, with pid_ left at -1. pid_ is the shared state that says whether there is a child
 * to signal and reap, so each path that reaps it also resets it.
 */
#include "NginxServer.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace benchsupport {

namespace fs = std::filesystem;

namespace {

// The nginx program: on PATH, or in the sbin folders a non-root PATH lacks.
fs::path findNginx() {
    // Folders are tried in order, so a program on PATH wins over the two appended ones. Empty PATH
    // entries, which a shell would read as the current folder, are skipped.
    std::vector<fs::path> folders;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream entries(path);
        std::string entry;
        while (std::getline(entries, entry, ':')) {
            if (!entry.empty()) folders.emplace_back(entry);
        }
    }
    folders.emplace_back("/usr/sbin");
    folders.emplace_back("/sbin");
    for (const auto& folder : folders) {
        const auto candidate = folder / "nginx";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// A port nobody listens on right now (the kernel's pick for port 0).
int freeLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // Port 0 makes bind choose, and getsockname writes the choice back into address. The probe is
    // closed before returning, so that nginx can bind the same port.
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(probe);
    // Still 0 if any call failed, which start() takes as no port.
    return port;
}

bool accepts(int port) {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(client);
    return connected;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The user and group the workers run as: this process's own (nginx ignores
// the line unless started by root, and then it keeps root's files readable).
std::string userLine() {
    const passwd* user = ::getpwuid(::geteuid());
    const group* group = ::getgrgid(::getegid());
    // Without both names the directive is left out and the configuration stays valid.
    if (!user || !group) return "";
    return std::string("user ") + user->pw_name + " " + group->gr_name + ";\n";
}

}  // namespace

// Both paths are made absolute because nginx resolves relative ones against its own prefix, not
// this process's working folder.
NginxServer::NginxServer(const fs::path& prefix, const fs::path& root) : prefix_(fs::absolute(prefix)) {
    start(fs::absolute(root));
}

NginxServer::~NginxServer() { stop(); }

std::string NginxServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

void NginxServer::writeConfiguration(const fs::path& root) const {
    const std::string prefix = prefix_.string();
    // Closed, and so flushed, when this function returns, which is before start() spawns the
    // reader. "daemon off" keeps the spawned process as the master, so pid_ stays the right one to
    // signal.
    std::ofstream config(prefix_ / "nginx.conf");
    // The settings of a stock installation for static files (sendfile,
    // tcp_nopush), without logging every request.
    config << "daemon off;\n"
           << "worker_processes 1;\n"
           << "pid " << prefix << "/nginx.pid;\n"
           << "error_log " << prefix << "/error.log warn;\n"
           << userLine()
           << "events { worker_connections 64; }\n"
           << "http {\n"
           << "    access_log off;\n"
           << "    sendfile on;\n"
           << "    tcp_nopush on;\n"
           << "    default_type application/octet-stream;\n"
           << "    client_body_temp_path " << prefix << "/temp/body;\n"
           << "    proxy_temp_path " << prefix << "/temp/proxy;\n"
           << "    fastcgi_temp_path " << prefix << "/temp/fastcgi;\n"
           << "    uwsgi_temp_path " << prefix << "/temp/uwsgi;\n"
           << "    scgi_temp_path " << prefix << "/temp/scgi;\n"
           << "    server {\n"
           << "        listen 127.0.0.1:" << port_ << ";\n"
           << "        root " << root.string() << ";\n"
           << "        location / { }\n"
           << "    }\n"
           << "}\n";
}

void NginxServer::start(const fs::path& root) {
    const fs::path program = findNginx();
    if (program.empty()) {
        failure_ = "nginx not found (Debian package nginx-light)";
        return;
    }
    // Creates prefix_ as well, which the configuration file needs. nginx makes the last level of
    // its temp folders itself, but not the parent.
    fs::create_directories(prefix_ / "temp");
    port_ = freeLoopbackPort();
    if (port_ == 0) {
        failure_ = "no free port on 127.0.0.1";
        return;
    }
    writeConfiguration(root);

    // These strings must outlive the spawn call, since the argument list only points into them.
    const std::string programText = program.string();
    const std::string prefixText = prefix_.string() + "/";
    const std::string configText = (prefix_ / "nginx.conf").string();
    const std::string errorLogText = (prefix_ / "error.log").string();
    // -e covers messages written before the configuration is read, so early errors also land in
    // the log that failure_ quotes.
    std::vector<char*> arguments{const_cast<char*>(programText.c_str()), const_cast<char*>("-p"),
                                 const_cast<char*>(prefixText.c_str()),  const_cast<char*>("-c"),
                                 const_cast<char*>(configText.c_str()),  const_cast<char*>("-e"),
                                 const_cast<char*>(errorLogText.c_str()), nullptr};
    pid_t child = -1;
    if (::posix_spawn(&child, programText.c_str(), nullptr, nullptr, arguments.data(), environ) != 0) {
        failure_ = "cannot start " + programText;
        return;
    }
    // Set before waiting, because both waitUntilListening() and stop() work on it.
    pid_ = child;
    // After an early exit pid_ is already -1 and failure_ filled, so stop() does nothing and the
    // message is kept. After a timeout failure_ is empty: the process is stopped first, then its
    // log is read.
    if (!waitUntilListening()) {
        stop();
        if (failure_.empty()) failure_ = "nginx did not start: " + readText(prefix_ / "error.log");
    }
}

bool NginxServer::waitUntilListening() {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(10);
    while (steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG gives 0 while the child runs and its pid once it has exited, which also reaps
        // it. An early exit therefore ends the wait at once instead of using up the ten seconds.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "nginx exited at start: " + readText(prefix_ / "error.log");
            return false;
        }
        if (accepts(port_)) return true;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
}

void NginxServer::stop() {
    // Makes a repeated call harmless, and keeps -1 away from kill, where it would address every
    // process this user may signal.
    if (pid_ <= 0) return;
    // The master stops its worker and exits at once on SIGTERM.
    ::kill(pid_, SIGTERM);
    // Waits for the exit, so no zombie remains and the server has let go of its files when the
    // destructor returns.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace benchsupport

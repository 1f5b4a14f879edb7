/*
 * Starts a child with its standard output on a pipe, reads that pipe to its end, then reaps the
 * child and turns its wait status into a Result. The order matters: the parent gives up its write
 * end before reading, and reads before waiting.
 */
#include "tamo/update/Tool.h"

#include "platform/fs/UniqueFd.h"

#include <QString>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tamo::update {

namespace {

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) text.append(buffer, static_cast<std::size_t>(count));
        else if (count == 0 || errno != EINTR) return text;
    }
}

int waitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Tool::Result Tool::output(const std::string& path, const std::vector<std::string>& arguments) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy dup2 makes as standard output
    // does not inherit the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    platform::fs::UniqueFd readEnd(pipeFds[0]);
    platform::fs::UniqueFd writeEnd(pipeFds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {};
    // While the parent still held a write end, readAll would never see end of file.
    writeEnd = platform::fs::UniqueFd();

    // Waiting first could hang: a child that fills the pipe blocks until someone reads.
    const std::string raw = readAll(readEnd.get());
    const int status = waitFor(child);
    if (status != 0) return {status, std::nullopt};
    return {0, QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).trimmed().toStdString()};
}

}  // namespace tamo::update

/*
 * Forks and execs a command, then polls about once a millisecond until the child exits or outlives
 * its guard time. The status and usage filled in by wait4 become the result. Arguments are encoded
 * before the fork, leaving the child only redirection and exec.
 */
#include "ChildRun.h"

#include <QByteArray>
#include <QFile>

#include <chrono>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

ChildRun ChildRun::run(const QStringList& command, Output output, int guardSeconds)
{
    std::vector<QByteArray> bytes;
    for (const QString& argument : command)
        bytes.push_back(QFile::encodeName(argument));
    // These pointers reach into bytes, which must stay unchanged until the exec.
    std::vector<char*> argv;
    for (QByteArray& argument : bytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    ChildRun result;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (output == Output::Discarded) {
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        ::execv(argv.front(), argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        return result;
    int status = 0;
    rusage usage {};
    for (;;) {
        if (::wait4(pid, &status, WNOHANG, &usage) == pid)
            break;
        // The blocking wait after SIGKILL reaps the child and fills usage, so a hung run still
        // reports its peak.
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(guardSeconds)) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            result.hung = true;
            break;
        }
        ::usleep(1000);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peakMegabytes = double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    // Death by signal gives -1 and a failed exec 127, so ok() is false for both.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

/*
 * Runs a test's function without root's rights and brings its string list back to the test. With
 * root, run() forks a child that drops its privileges, calls the function and streams the list
 * into a pipe; the parent reads the pipe to its end, reaps the child and decodes the bytes only if
 * the exit status is childAnswered. Without root the function is called in place and handOver()
 * changes nothing. Files the function needs as their owner have to be handed over before run(),
 * while the process is still root.
 */
#include "AsOrdinaryUser.h"

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exit statuses of the child that say which step failed.
constexpr int childAnswered = 0;
constexpr int childKeptPrivileges = 90;
constexpr int childAnswerLost = 91;

bool writeAll(int descriptor, const QByteArray& bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(descriptor, bytes.constData() + written, size_t(bytes.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return false;
        written += step;
    }
    return true;
}

QByteArray readAll(int descriptor)
{
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t step = ::read(descriptor, buffer, sizeof buffer);
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return bytes;
        bytes.append(buffer, int(step));
    }
}

// The order matters: after setuid() the process may no longer change its groups. Called as root,
// setuid() also replaces the real and saved ids, so the child cannot return to root.
bool dropPrivileges()
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(AsOrdinaryUser::nobodyGroup) == 0
           && ::setuid(AsOrdinaryUser::nobodyUser) == 0 && ::geteuid() == AsOrdinaryUser::nobodyUser
           && ::getegid() == AsOrdinaryUser::nobodyGroup;
}

} // namespace

bool AsOrdinaryUser::privileged()
{
    return ::geteuid() == 0;
}

bool AsOrdinaryUser::handOver(const QString& folder, QString* reason)
{
    if (!privileged())
        return true;
    // Every folder above must let others pass.
    for (QDir above = QFileInfo(folder).absoluteDir(); !above.isRoot(); above.cdUp()) {
        // For /tmp/a/b this checks /tmp/a and /tmp, but not b itself, which gets a new owner
        // below.
        if (!(QFile::permissions(above.path()) & QFileDevice::ExeOther)) {
            *reason = above.path() + " cannot be entered by other users";
            return false;
        }
    }
    QStringList paths{folder};
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        paths << entries.next();
    for (const QString& path : paths) {
        // lchown() changes a symbolic link itself, so a target outside the folder keeps its owner.
        if (::lchown(QFile::encodeName(path).constData(), nobodyUser, nobodyGroup) != 0) {
            *reason = "cannot give " + path + " away: " + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    return true;
}

AsOrdinaryUser::Outcome AsOrdinaryUser::run(const std::function<QStringList()>& part)
{
    if (!privileged())
        return {part(), {}};

    int channel[2];
    // Close-on-exec keeps a program started by the part from holding the write end open, which
    // would delay the parent's end of file.
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return {{}, QString("no pipe: ") + std::strerror(errno)};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return {{}, QString("no child: ") + std::strerror(errno)};
    }
    if (child == 0) {
        ::close(channel[0]);
        // _exit() skips the exit handlers and static destructors inherited from the test process.
        if (!dropPrivileges())
            ::_exit(childKeptPrivileges);
        QByteArray answer;
        {
            QDataStream stream(&answer, QIODevice::WriteOnly);
            stream << part();
        }
        ::_exit(writeAll(channel[1], answer) ? childAnswered : childAnswerLost);
    }

    ::close(channel[1]);
    // Reading comes before waitpid(): a child whose answer overfills the pipe blocks until
    // somebody reads.
    const QByteArray answer = readAll(channel[0]);
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        return {{}, QString("the child as user nobody crashed with signal %1 (%2)")
                        .arg(WTERMSIG(status))
                        .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(status))))};
    if (WEXITSTATUS(status) == childKeptPrivileges)
        return {{}, "the child could not become user nobody"};
    if (WEXITSTATUS(status) != childAnswered)
        return {{}, QString("the child as user nobody ended with status %1").arg(WEXITSTATUS(status))};
    Outcome outcome;
    QDataStream stream(answer);
    stream >> outcome.values;
    return outcome;
}

/*
 * Starts a command-line program, waits for it and keeps what a test needs to judge it. The setters
 * only store values and return the object, so they are chained before run(), which encodes its
 * arguments and hands them to runWithBytes(). That call fills the result fields, and report()
 * turns them into a readable account.
 */
#include "ToolRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextCodec>

#include <cstring>

namespace {

// While it lives, QProcess encodes names as Latin-1: every byte of an
// argument is one character, so any bytes reach the program unchanged.
class Latin1Names {
public:
    // The locale codec belongs to the whole process, so the old one is kept and put back, and the
    // object should live only briefly.
    Latin1Names() : old(QTextCodec::codecForLocale())
    {
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    }
    ~Latin1Names() { QTextCodec::setCodecForLocale(old); }
    Latin1Names(const Latin1Names&) = delete;
    Latin1Names& operator=(const Latin1Names&) = delete;

private:
    QTextCodec* old;
};

// Writes an argument so that it can be pasted into a shell: plain text stays bare, while an empty
// argument or one with special characters gets single quotes. The text it's becomes 'it'\''s'.
QString quoted(const QByteArray& argument)
{
    const QString text = QString::fromLocal8Bit(argument);
    static const QRegularExpression needsQuotes(QStringLiteral("[\\s'\"\\\\$]"));
    if (!text.isEmpty() && !text.contains(needsQuotes))
        return text;
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QLatin1String("'\\''")) + QLatin1Char('\'');
}

} // namespace

ToolRun::ToolRun(QString programPath) : program(std::move(programPath)) {}

QString ToolRun::builtTool(const QString& name)
{
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../") + name));
}

ToolRun& ToolRun::setEnvironment(const QProcessEnvironment& value)
{
    environment = value;
    environmentSet = true;
    return *this;
}

ToolRun& ToolRun::setEnvironmentVariable(const QString& name, const QString& value)
{
    // Only the first variable starts from the system environment; later ones add to what is there,
    // including one given by setEnvironment().
    if (!environmentSet)
        environment = QProcessEnvironment::systemEnvironment();
    environment.insert(name, value);
    environmentSet = true;
    return *this;
}

ToolRun& ToolRun::setWorkingFolder(const QString& folder)
{
    workingFolder = folder;
    return *this;
}

ToolRun& ToolRun::setTimeout(int milliseconds)
{
    timeoutMs = milliseconds;
    return *this;
}

ToolRun& ToolRun::run(const QStringList& textArguments)
{
    QList<QByteArray> bytes;
    for (const QString& argument : textArguments)
        bytes << QFile::encodeName(argument);
    return runWithBytes(bytes);
}

ToolRun& ToolRun::runWithBytes(const QList<QByteArray>& byteArguments)
{
    arguments = byteArguments;
    // Results of an earlier run are cleared, so a reused object whose program fails to start
    // doesn't show old output.
    started = finished = crashed = false;
    code = -1;
    startError.clear();
    standardOutput.clear();
    standardError.clear();

    QProcess process;
    if (environmentSet)
        process.setProcessEnvironment(environment);
    const QByteArray programBytes = QFile::encodeName(program);
    const QByteArray folderBytes = QFile::encodeName(workingFolder);
    {
        // The codec must be in force while start() encodes the names. Byte 0xE9 becomes the
        // character U+00E9 here and is encoded back to 0xE9.
        Latin1Names names;
        QStringList latin1Arguments;
        for (const QByteArray& argument : byteArguments)
            latin1Arguments << QString::fromLatin1(argument);
        if (!workingFolder.isEmpty())
            process.setWorkingDirectory(QString::fromLatin1(folderBytes));
        process.start(QString::fromLatin1(programBytes), latin1Arguments);
        started = process.waitForStarted(timeoutMs);
    }
    if (!started) {
        startError = process.errorString();
        return *this;
    }
    // The limit applies to starting and to ending separately, not to their sum.
    finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        process.kill();
        // Waiting again after the kill collects the ended process, so its status and the output
        // written so far can be read below.
        process.waitForFinished(timeoutMs);
    }
    crashed = process.exitStatus() == QProcess::CrashExit;
    code = process.exitCode();
    standardOutput = process.readAllStandardOutput();
    standardError = process.readAllStandardError();
    return *this;
}

QString ToolRun::report() const
{
    QString command = quoted(QFile::encodeName(program));
    for (const QByteArray& argument : arguments)
        command += QLatin1Char(' ') + quoted(argument);
    // A run killed for its time limit also counts as crashed, so the unfinished case is tested
    // before the crash.
    QString ending;
    if (!started)
        ending = QStringLiteral("did not start: ") + startError;
    else if (!finished)
        ending = QStringLiteral("did not end within %1 s and was killed").arg(timeoutMs / 1000.0);
    else if (crashed)
        // QProcess gives the signal's number as the exit code of a crash.
        ending = QStringLiteral("crashed with signal %1 (%2)").arg(code).arg(QString::fromLocal8Bit(::strsignal(code)));
    else
        ending = QStringLiteral("exited with status %1").arg(code);
    QString text = command + QLatin1Char('\n') + ending;
    if (!workingFolder.isEmpty())
        text += QStringLiteral(" (working folder ") + workingFolder + QLatin1Char(')');
    text += QStringLiteral("\nstandard error:\n") + QString::fromLocal8Bit(standardError);
    return text;
}

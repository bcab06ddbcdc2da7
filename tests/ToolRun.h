#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

// One run of a command-line program, waited for: its exit, standard output
// and standard error. A crash, a hang or a program that would not start is
// told apart from an exit and described the same way for every test.
class ToolRun {
public:
    // Long enough for a full-size job on a loaded machine; a run that takes
    // longer is stuck.
    static constexpr int defaultTimeoutMs = 10 * 60 * 1000;

    explicit ToolRun(QString program);

    // A program built beside the test programs, such as tandrel-clean.
    static QString builtTool(const QString& name);

    ToolRun& setEnvironment(const QProcessEnvironment& environment);
    // The system environment with name set to value.
    ToolRun& setEnvironmentVariable(const QString& name, const QString& value);
    ToolRun& setWorkingFolder(const QString& folder);
    ToolRun& setTimeout(int milliseconds);

    ToolRun& run(const QStringList& arguments);
    // Arguments given as the bytes the program receives, for file names
    // that are not valid in the locale's encoding.
    ToolRun& runWithBytes(const QList<QByteArray>& arguments);

    // The program started, ended by itself and was not killed by a signal.
    bool exitedNormally() const { return started && finished && !crashed; }
    // -1 unless exitedNormally().
    int exitCode() const { return exitedNormally() ? code : -1; }
    QProcess::ExitStatus exitStatus() const { return crashed ? QProcess::CrashExit : QProcess::NormalExit; }
    const QByteArray& out() const { return standardOutput; }
    const QByteArray& err() const { return standardError; }
    QString outText() const { return QString::fromLocal8Bit(standardOutput); }
    QString errText() const { return QString::fromLocal8Bit(standardError); }

    // Program, arguments, how it ended and its standard error.
    QString report() const;

private:
    QString program;
    QProcessEnvironment environment;
    bool environmentSet = false;
    QString workingFolder;
    int timeoutMs = defaultTimeoutMs;

    QList<QByteArray> arguments;
    bool started = false;
    bool finished = false;
    bool crashed = false;
    int code = -1;
    QString startError;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Fails the test unless the run ended by itself, with ToolRun::report().
#define TOOL_VERIFY_EXITED(toolRun) QVERIFY2((toolRun).exitedNormally(), qPrintable((toolRun).report()))

// Fails the test unless the run ended by itself with the exit status expected.
#define TOOL_COMPARE_EXIT(toolRun, expected)                                                                 \
    do {                                                                                                     \
        TOOL_VERIFY_EXITED(toolRun);                                                                         \
        QVERIFY2((toolRun).exitCode() == (expected),                                                         \
                 qPrintable(QStringLiteral("exit status %1 expected; ").arg(expected) + (toolRun).report())); \
    } while (false)

#include "CorpusBuilder.h"
#include "TestRegistry.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Only a guard against a reader that never returns; nothing here is timed.
constexpr int hangGuardSeconds = 20;
constexpr int pollMilliseconds = 10;
// The child's address space, so that a bomb that gets through fails to
// allocate rather than taking the machine's memory; far above any bound.
constexpr rlim_t childAddressSpace = rlim_t(4) << 30;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#else
constexpr bool addressSanitizer = false;
#endif

struct ChildRun {
    bool finished = false;
    int exitStatus = -1;
    long peakKb = 0;
    QStringList report;
    QByteArray errors;
};

// Runs this program on one file in a child process (in a process group of
// its own, as it starts a reader of its own) and waits for it, killing the
// group when the guard runs out.
ChildRun readInChild(const QString& file, const QString& outputFolder)
{
    ChildRun run;
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray argument = QFile::encodeName(file);
    const QByteArray outPath = QFile::encodeName(outputFolder + "/child.out");
    const QByteArray errPath = QFile::encodeName(outputFolder + "/child.err");
    const int out = ::open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0)
        return run;

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::setpgid(0, 0);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        if (!addressSanitizer) {
            rlimit limit {childAddressSpace, childAddressSpace};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        char* const arguments[] = {const_cast<char*>(program.constData()), const_cast<char*>("--read-one"),
                                   const_cast<char*>(argument.constData()), nullptr};
        ::execv(program.constData(), arguments);
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    if (pid < 0)
        return run;

    ::setpgid(pid, pid);
    int status = 0;
    const int polls = hangGuardSeconds * 1000 / pollMilliseconds;
    for (int i = 0; i < polls && !run.finished; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            run.finished = true;
        else
            QThread::msleep(pollMilliseconds);
    }
    if (!run.finished) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    QFile report(QString::fromLocal8Bit(outPath));
    if (report.open(QIODevice::ReadOnly))
        run.report = QString::fromUtf8(report.readAll()).split('\n');
    if (run.report.size() >= 5)
        run.peakKb = run.report.at(4).toLong();
    QFile errors(QString::fromLocal8Bit(errPath));
    if (errors.open(QIODevice::ReadOnly))
        run.errors = errors.readAll().right(2000);
    return run;
}

} // namespace

// Every file of the corpus goes through ImageFile::read in a child process,
// which measures the peak memory of the reading with getrusage:
// legal files are read, hostile ones refused with their reason, and none
// passes its memory bound or hangs. readProblem must agree with read.
class ImageCorpusTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> corpus;
    std::unique_ptr<QTemporaryDir> scratch;
    QVector<CorpusBuilder::Entry> entries;

private slots:
    void initTestCase()
    {
        corpus = std::make_unique<QTemporaryDir>();
        scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(corpus->isValid() && scratch->isValid());
        entries = CorpusBuilder::build(corpus->path());
        QVERIFY(!entries.isEmpty());
        // The HEIF files come from Debian's encoders: no skipping them.
        for (const QString format : {"HEIF", "AVIF"}) {
            const bool made = std::any_of(entries.cbegin(), entries.cend(),
                                          [&format](const CorpusBuilder::Entry& entry) { return entry.format == format; });
            QVERIFY2(made, qPrintable(format + " files could not be made: heif-enc (libheif-examples) and avifenc "
                                               "(libavif-bin) are needed"));
        }
    }

    void everyFileMeetsItsExpectation_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("decoderRefuses");
        QTest::addColumn<bool>("passesChecks");
        QTest::addColumn<int>("memoryBoundMb");
        for (const CorpusBuilder::Entry& entry : entries)
            QTest::newRow(qPrintable(entry.format + ": " + entry.attack))
                << entry.fileName << entry.readable << entry.size << entry.reason << entry.decoderRefuses
                << entry.passesChecks << entry.memoryBoundMb;
    }

    void everyFileMeetsItsExpectation()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, readable);
        QFETCH(QSize, size);
        QFETCH(QString, reason);
        QFETCH(bool, decoderRefuses);
        QFETCH(bool, passesChecks);
        QFETCH(int, memoryBoundMb);

        const ChildRun run = readInChild(corpus->filePath(fileName), scratch->path());
        QVERIFY2(run.finished, qPrintable(QString("still reading after %1 s").arg(hangGuardSeconds)));
        QVERIFY2(run.exitStatus == 0 && run.report.size() >= 5,
                 qPrintable(QString("the child failed (status %1): %2")
                                .arg(run.exitStatus)
                                .arg(QString::fromLocal8Bit(run.errors))));
        QVERIFY2(run.peakKb > 0, "no peak memory reported");
        const QString outcome = run.report.at(0);
        const QString error = run.report.at(2);
        const QString problem = run.report.at(3);
        qInfo("%s: %s, peak %.1f MB %s", QTest::currentDataTag(), qPrintable(outcome), run.peakKb / 1024.0,
              qPrintable(error));

        if (passesChecks) {
            QCOMPARE(problem, QString());
            // Read or refused by the decoder, never for a reason the checks give.
            QVERIFY2(outcome == "read" || !error.contains("too short"), qPrintable(error));
        } else if (readable) {
            QVERIFY2(outcome == "read", qPrintable(error));
            QCOMPARE(run.report.at(1), QString("%1x%2").arg(size.width()).arg(size.height()));
            QCOMPARE(problem, QString());
        } else {
            QCOMPARE(outcome, QString("refused"));
            QVERIFY2(error.contains(reason), qPrintable(error));
            // What only the decoder finds, the header checks cannot foresee.
            QCOMPARE(problem, decoderRefuses ? QString() : error);
        }
        // The sanitizer's shadow memory makes the peak meaningless.
        if (!addressSanitizer)
            QVERIFY2(run.peakKb <= long(memoryBoundMb) * 1024,
                     qPrintable(QString("peak %1 MB, bound %2 MB").arg(run.peakKb / 1024).arg(memoryBoundMb)));
    }
};

TANDREL_TEST(ImageCorpusTest)
#include "ImageCorpusTest.moc"

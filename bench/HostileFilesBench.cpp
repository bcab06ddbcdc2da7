// How long and how much memory both command-line tools take to refuse each
// hostile file of the image corpus, as the main photo and as a view: every
// run is a process of its own, timed from start to exit, its peak memory
// taken from wait4. The baseline is the same tool started to print its
// version, so the ratio shows what refusing costs beyond starting up.
#include "BenchSupport.h"
#include "corpus/CorpusBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A run that takes longer is killed and counted as a hang.
constexpr int hangGuardSeconds = 20;

struct ToolRun {
    double seconds = 0;
    double peakMb = 0;
    bool hung = false;
    int exitCode = -1;
};

ToolRun runTool(const QStringList& arguments)
{
    std::vector<QByteArray> bytes;
    for (const QString& argument : arguments)
        bytes.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : bytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    ToolRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execv(argv.front(), argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        return run;
    int status = 0;
    rusage usage {};
    for (;;) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(hangGuardSeconds)) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            run.hung = true;
            break;
        }
        ::usleep(1000);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMb = double(usage.ru_maxrss) / 1024.0;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace

static void BM_RefuseHostileFiles(benchmark::State& state)
{
    const QDir tools(QDir(QCoreApplication::applicationDirPath()).filePath(".."));
    const QString clean = tools.filePath("tandrel-clean"), align = tools.filePath("tandrel-align");
    QTemporaryDir corpus, outputs;
    if (!QFile::exists(clean) || !QFile::exists(align) || !corpus.isValid() || !outputs.isValid()) {
        state.SkipWithError("tandrel-clean or tandrel-align not built, or no temporary folder");
        return;
    }
    const QVector<CorpusBuilder::Entry> entries = CorpusBuilder::build(corpus.path());
    QString legal;
    for (const CorpusBuilder::Entry& entry : entries) {
        if (entry.readable && entry.format == QLatin1String("JPEG"))
            legal = corpus.path() + '/' + entry.fileName;
    }
    const QString output = outputs.path() + "/out.jpg";

    double worstSeconds = 0, worstPeakMb = 0, startSeconds = 0, refusalSeconds = 0;
    int files = 0, hangs = 0, accepted = 0, runs = 0, starts = 0;
    for (auto _ : state) {
        for (const CorpusBuilder::Entry& entry : entries) {
            if (entry.readable)
                continue;
            ++files;
            const QString hostile = corpus.path() + '/' + entry.fileName;
            const QList<QStringList> commands {
                { clean, hostile, legal, "-o", output, "--force" },
                { clean, legal, hostile, "-o", output, "--force" },
                { align, hostile, legal },
                { align, legal, hostile },
            };
            for (const QStringList& command : commands) {
                // A plain start of the same tool just before, under the same load.
                const ToolRun start = runTool({ command.front(), "--version" });
                startSeconds += start.seconds;
                ++starts;
                const ToolRun run = runTool(command);
                refusalSeconds += run.seconds;
                ++runs;
                worstSeconds = std::max(worstSeconds, run.seconds);
                worstPeakMb = std::max(worstPeakMb, run.peakMb);
                hangs += run.hung;
                accepted += run.exitCode == 0;
            }
        }
    }
    state.counters["hostile_files"] = files;
    state.counters["tool_runs"] = runs;
    state.counters["worst_seconds"] = worstSeconds;
    state.counters["worst_peak_MB"] = worstPeakMb;
    state.counters["hangs"] = hangs;
    state.counters["accepted"] = accepted;
    state.counters["mean_refusal_ms"] = runs ? 1000 * refusalSeconds / runs : 0;
    state.counters["ratio"] = startSeconds > 0 ? (refusalSeconds / runs) / (startSeconds / starts) : 0;
}
BENCHMARK(BM_RefuseHostileFiles)->Iterations(1)->Unit(benchmark::kSecond);

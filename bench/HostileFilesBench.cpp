// How long and how much memory both command-line tools take to refuse each
// hostile file of the image corpus, as the main photo and as a view: every
// run is a process of its own, timed from start to exit, its peak memory
// taken from wait4. The baseline is the same tool started to print its
// version, so the ratio shows what refusing costs beyond starting up.
#include "BenchSupport.h"
#include "ChildRun.h"
#include "corpus/CorpusBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// A run that takes longer is killed and counted as a hang.
constexpr int hangGuardSeconds = 20;

ChildRun runTool(const QStringList& command)
{
    return ChildRun::run(command, ChildRun::Output::Discarded, hangGuardSeconds);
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
                const ChildRun start = runTool({ command.front(), "--version" });
                startSeconds += start.seconds;
                ++starts;
                const ChildRun run = runTool(command);
                refusalSeconds += run.seconds;
                ++runs;
                worstSeconds = std::max(worstSeconds, run.seconds);
                worstPeakMb = std::max(worstPeakMb, run.peakMegabytes);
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

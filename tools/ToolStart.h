#pragma once

#include <QString>

// What both command-line tools do before their job: name the application,
// then answer a bad command line, --help or --version the same way.
namespace ToolStart {

// Exit status of a bad command line.
constexpr int badCommandLine = 2;
// answer()'s value when the job is to run.
constexpr int runTheJob = -1;

// Call right after creating the application object.
void nameApplication(const QString& tool, const QString& version);

// Keeps freed memory for the next picture instead of handing it back to the
// system: a fresh 24-megapixel buffer costs a quarter of a second in page
// faults, a reused one nothing. The peak stays that of the fullest moment.
void keepFreedMemory();

// A non-empty usageError is written to standard error with a pointer to
// --help; the usage or the version go to standard output. Returns the exit
// status to end with at once, or runTheJob.
int answer(const QString& usageError, bool helpRequested, bool versionRequested, const QString& usage);

} // namespace ToolStart

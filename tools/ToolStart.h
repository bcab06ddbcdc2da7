#pragma once

#include <QString>
#include <QStringList>

// What both command-line tools do before their job: name the application,
// then answer a bad command line, --help or --version the same way.
namespace ToolStart {

// Exit status of a bad command line.
constexpr int badCommandLine = 2;
// answer()'s value when the job is to run.
constexpr int runTheJob = -1;

// Call right after creating the application object.
void nameApplication(const QString& tool, const QString& version);

// The tools speak English: their own texts are written in it, and the
// engine's reasons, whose built-in texts are the window's Chinese, come
// from the English translation compiled into the program, whatever the
// system's locale (scripts reading the messages see one language). Call
// right after creating the application object; false when the translation
// is missing from the build.
bool speakEnglish();

// Keeps freed memory for the next picture instead of handing it back to the
// system: a fresh 24-megapixel buffer costs a quarter of a second in page
// faults, a reused one nothing. The peak stays that of the fullest moment.
void keepFreedMemory();

// File names are bytes to the system: where the locale's encoding is UTF-8,
// bytes that are not valid UTF-8 are kept each as a character of its own
// (U+DC80 to U+DCFF) so that QFile::encodeName(QFile::decodeName(bytes))
// gives the same bytes back and any name given can be opened. Call right
// after creating the application object; the text of valid names is as
// before.
void keepFileNameBytes();

// The arguments after the program name, decoded as file names.
QStringList arguments(int argc, char* argv[]);

// Unless verbose, the warnings and debug messages that the image libraries
// (libpng, libtiff, libjpeg) give through Qt do not reach the terminal: the
// tools' own messages go there directly. Critical and fatal messages pass.
void quietLibraries(bool verbose);

// A non-empty usageError is written to standard error with a pointer to
// --help; the usage or the version go to standard output. Returns the exit
// status to end with at once, or runTheJob.
int answer(const QString& usageError, bool helpRequested, bool versionRequested, const QString& usage);

} // namespace ToolStart

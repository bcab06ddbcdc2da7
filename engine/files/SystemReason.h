#pragma once

#include <QString>

class QFileDevice;

// The system's reasons for a file that cannot be read or written, in the
// program's own words and language rather than the C library's English:
// a folder, no permission, no space, no such file, not a regular file, and
// the error's number for anything else.
namespace SystemReason {

// The reason for an errno value (on Windows, a GetLastError() value).
QString forError(int code);

// The reason for the last failure of a file; the device says which error it
// was only in the system's words, which are matched to the error's number.
QString forFile(const QFileDevice& file);

// Our reason for what the system calls an error with these words, as
// QFile and qt_error_string give them; empty when no error has them.
QString forSystemText(const QString& systemText);

// The reason for something under a file name that is no regular file
// (a FIFO, a device, a socket).
QString notRegularFile();

} // namespace SystemReason

#pragma once

#include <QString>

#include <memory>

class QTemporaryFile;

// The toolkit's default name pattern for a temporary file in the system's
// temporary folder as it is now. Read it on the interface thread and hand it
// to a worker: the folder comes from the environment.
QString temporaryFileTemplate();

// A new temporary file with the given name pattern (by default the toolkit's
// own), open for reading and writing, already without a name in its folder
// where the system allows (else removed on destruction). None when the
// pattern's folder is missing (the toolkit would then fall back to the file
// system root) or the file cannot be opened.
std::unique_ptr<QTemporaryFile> openTemporaryFile(const QString& fileTemplate = temporaryFileTemplate());

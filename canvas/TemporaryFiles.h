#pragma once

#include <memory>

class QTemporaryFile;

// A new temporary file in the system's temporary folder, with the toolkit's
// default naming and removal on destruction, open for reading and writing.
// None when that folder is missing (the toolkit would then fall back to the
// file system root) or the file cannot be opened.
std::unique_ptr<QTemporaryFile> openTemporaryFile();

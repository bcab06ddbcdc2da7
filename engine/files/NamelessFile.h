#pragma once

class QTemporaryFile;

// Temporary files that leave nothing behind, even when the program is killed.
namespace NamelessFile {

// Removes the open file's name from its folder where the system allows it
// (the file lives on through its descriptor until it is closed), and keeps
// QTemporaryFile from removing a name that may by then belong to another file.
void dropName(QTemporaryFile* file);

} // namespace NamelessFile

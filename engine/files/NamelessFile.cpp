#include "engine/files/NamelessFile.h"

#include <QFile>
#include <QTemporaryFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace NamelessFile {

void dropName(QTemporaryFile* file)
{
#ifdef Q_OS_UNIX
    if (!file->isOpen())
        return;
    // The toolkit may have made the file without a name already; asking for
    // the name gives it one, which goes at once.
    if (::unlink(QFile::encodeName(file->fileName()).constData()) == 0)
        file->setAutoRemove(false);
#else
    Q_UNUSED(file);
#endif
}

} // namespace NamelessFile

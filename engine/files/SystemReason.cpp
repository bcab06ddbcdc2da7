/*
 * Turns operating system error numbers, or the messages made from them, into short translated
 * reasons. A file's error string is matched back to its number by regenerating the system's
 * message for each candidate, and that number then selects the wording. When no message matches,
 * the file's broad error category selects it instead.
 */
#include "engine/files/SystemReason.h"

#include <QCoreApplication>
#include <QFileDevice>

#include <cerrno>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("SystemReason", text);
}

// Past the highest errno any system we build on uses.
constexpr int highestErrorNumber = 200;

} // namespace

namespace SystemReason {

QString notRegularFile()
{
    return tr("它不是普通文件");
}

QString forError(int code)
{
#ifdef Q_OS_WIN
    // Windows codes are tested first because the two sets overlap: 5 is ERROR_ACCESS_DENIED here
    // but EIO in the switch below. Codes without a case go on to that switch.
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return tr("没有这个文件或文件夹");
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return tr("没有访问权限");
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return tr("磁盘空间不足");
    case ERROR_FILENAME_EXCED_RANGE:
        return tr("名称太长");
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return tr("内存不足");
    default:
        break;
    }
#endif
    switch (code) {
    case EISDIR:
        return tr("它是一个文件夹");
    case ENOENT:
    case ENOTDIR:
        return tr("没有这个文件或文件夹");
    case EACCES:
    case EPERM:
    case EROFS:
        return tr("没有访问权限");
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return tr("磁盘空间不足");
    case ENXIO:
    case ENODEV:
    case ESPIPE:
        return notRegularFile();
    case EIO:
        return tr("磁盘读写出错");
    case ENAMETOOLONG:
        return tr("名称太长");
    case ENOMEM:
        return tr("内存不足");
    default:
        return tr("系统错误 %1").arg(code);
    }
}

QString forSystemText(const QString& systemText)
{
    if (systemText.isEmpty())
        return {};
    // The lowest number with this text wins. A matched number that has no wording of its own still
    // yields the numbered message, so an empty result means that nothing matched.
    for (int code = 1; code <= highestErrorNumber; ++code) {
        if (qt_error_string(code) == systemText)
            return forError(code);
    }
    return {};
}

QString forFile(const QFileDevice& file)
{
    const QString known = forSystemText(file.errorString());
    if (!known.isEmpty())
        return known;
    // Reached only when the text belongs to no number tried, for example a message Qt worded
    // itself.
    switch (file.error()) {
    case QFileDevice::ReadError:
        return tr("无法读取文件");
    case QFileDevice::WriteError:
    case QFileDevice::ResizeError:
        return tr("无法写入文件");
    case QFileDevice::OpenError:
        return tr("无法打开文件");
    case QFileDevice::PermissionsError:
        return tr("没有访问权限");
    case QFileDevice::RenameError:
        return tr("无法重命名文件");
    default:
        return tr("文件系统出错");
    }
}

} // namespace SystemReason

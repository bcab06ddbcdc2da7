/*
 * Builds the guide's file URL, preferring the copy beside the executable over the installed one.
 */
#include "app/UserGuide.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace UserGuide {

QUrl pageUrl(const QString& applicationDir, const QString& page)
{
    const QDir dir(applicationDir);
    const QString buildTree = dir.filePath(QStringLiteral("guide/") + page);
    const QString installed = dir.filePath(QStringLiteral("../share/doc/tandrel/guide/") + page);
    const QString found = QFileInfo::exists(buildTree) ? buildTree : installed;
    // Cleaning resolves the "..": from /opt/x/bin the installed page becomes
    // /opt/x/share/doc/tandrel/guide/index.html.
    return QUrl::fromLocalFile(QDir::cleanPath(found));
}

QUrl pageUrl(const QString& page)
{
    return pageUrl(QCoreApplication::applicationDirPath(), page);
}

} // namespace UserGuide

/*
 * Builds the save dialog's filter texts and picks one by searching them for the file's suffix.
 */
#include "app/SaveFilters.h"

#include <QFileInfo>

namespace SaveFilters {

QString jpeg()
{
    return QStringLiteral("JPEG (*.jpg *.jpeg)");
}

QStringList all()
{
    return {jpeg(), QStringLiteral("BMP (*.bmp)"), QStringLiteral("PNG (*.png)"),
            QStringLiteral("TIFF(*.tif *.tiff)")};
}

QString preselected(const QString& filePath)
{
    const QString suffix = QFileInfo(filePath).suffix().toLower();
    QString filter = jpeg();
    for (const QString& candidate : all()) {
        // A plain substring test: "p" occurs in JPEG, BMP and PNG, and the last, PNG, wins.
        if (candidate.indexOf(suffix, 0, Qt::CaseSensitive) != -1)
            filter = candidate;
    }
    return filter;
}

} // namespace SaveFilters

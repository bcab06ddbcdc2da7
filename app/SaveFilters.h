#pragma once

#include <QString>
#include <QStringList>

// The filters of the save dialog and the one preselected for a file path.
namespace SaveFilters {

QString jpeg();
// JPEG, BMP, PNG and TIFF, in the order the dialog shows them.
QStringList all();
// The last filter whose text holds the path's lower-case suffix, JPEG when
// none does; a path without a suffix holds in every text and gives TIFF.
QString preselected(const QString& filePath);

} // namespace SaveFilters

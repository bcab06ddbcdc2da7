#pragma once

#include <QString>
#include <QUrl>

// Where the usage guide that comes with the program lies: beside the executable
// in a build tree, under the documentation folder of the prefix once installed.
namespace UserGuide {

// A file URL of `page` ("index.html", "tutorial.html") for an executable in
// `applicationDir`; the installed location when the guide is found nowhere.
QUrl pageUrl(const QString& applicationDir, const QString& page);

// The same for the running program.
QUrl pageUrl(const QString& page);

} // namespace UserGuide

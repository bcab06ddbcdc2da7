/*
 * Pins the exact filter texts and their order, and checks that the preselected filter follows the
 * file name's last suffix, whatever its case.
 */
#include "TestRegistry.h"

#include "app/SaveFilters.h"

#include <QTest>

// Which filter the save dialog preselects for the current file path.
class SaveFiltersTest : public QObject {
    Q_OBJECT

private slots:
    void offersTheFourFiltersInOrder()
    {
        QCOMPARE(SaveFilters::all(), QStringList({"JPEG (*.jpg *.jpeg)", "BMP (*.bmp)", "PNG (*.png)",
                                                  "TIFF(*.tif *.tiff)"}));
    }

    void preselectsBySuffix_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("filter");
        const QString jpeg = "JPEG (*.jpg *.jpeg)";
        const QString tiff = "TIFF(*.tif *.tiff)";
        QTest::newRow("jpg") << "/photos/a.jpg" << jpeg;
        QTest::newRow("jpeg") << "/photos/a.jpeg" << jpeg;
        QTest::newRow("JPG capitals") << "/photos/A.JPG" << jpeg;
        QTest::newRow("bmp") << "/photos/a.bmp" << "BMP (*.bmp)";
        QTest::newRow("png") << "/photos/a.png" << "PNG (*.png)";
        QTest::newRow("TIF capitals") << "/photos/A.TIF" << tiff;
        QTest::newRow("tiff") << "/photos/a.tiff" << tiff;
        // An unknown suffix falls back to JPEG, the first filter, whereas a path without any
        // suffix gets TIFF, the last one.
        QTest::newRow("gif matches none") << "/photos/a.gif" << jpeg;
        QTest::newRow("last dot counts") << "/photos/a.png.jpg" << jpeg;
        QTest::newRow("no suffix") << "/home/user/Pictures" << tiff;
        QTest::newRow("empty path") << "" << tiff;
        // Only the file name is searched for a dot. Taking the last dot of the whole path would
        // yield "png/scan" as the suffix here.
        QTest::newRow("dot in folder only") << "/photos.png/scan" << tiff;
    }

    void preselectsBySuffix()
    {
        QFETCH(QString, path);
        QFETCH(QString, filter);
        QCOMPARE(SaveFilters::preselected(path), filter);
        // A dialog can only preselect a filter from its own list, so the two texts must match to
        // the character.
        QVERIFY(SaveFilters::all().contains(SaveFilters::preselected(path)));
    }
};

TANDREL_TEST(SaveFiltersTest)
#include "SaveFiltersTest.moc"

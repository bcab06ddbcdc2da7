// Mouse events go through the window system layer, as a real pointer's do:
// the window picks the widget under the pointer and a held button stays held
// while the pointer moves.
#define QTEST_QPA_MOUSE_HANDLING

#include "TestRegistry.h"
#include "TestSupport.h"
#include "ScreenshotPalette.h"

#include "../app/ModalScript.h"

#include "alignment/ViewListItem.h"
#include "app/MainWindow.h"
#include "app/SaveFilters.h"
#include "canvas/AutoTool.h"
#include "canvas/FillTool.h"
#include "canvas/ImageChangeCommand.h"
#include "canvas/MarkerTool.h"
#include "canvas/ScribbleArea.h"
#include "engine/replacement/SoftRegion.h"
#include "dialogs/AboutDlg.h"
#include "dialogs/QualityDlg.h"
#include "dialogs/SettingsDlg.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTransform>
#include <QUndoStack>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

// A round object pasted into the scene.
struct Disc {
    QPoint centre;
    int radius;

    bool contains(int x, int y, int inset) const
    {
        const int r = radius - inset;
        const int dx = x - centre.x();
        const int dy = y - centre.y();
        return r > 0 && dx * dx + dy * dy <= r * r;
    }
    QRect bounds() const
    {
        return QRect(centre.x() - radius, centre.y() - radius, 2 * radius + 1, 2 * radius + 1);
    }
};

int channelDistance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// Mean absolute difference per colour channel over the pixels `inside` picks.
double meanDifference(const QImage& a, const QImage& b, const std::function<bool(int, int)>& inside)
{
    double sum = 0;
    long count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (!inside(x, y))
                continue;
            sum += channelDistance(a.pixel(x, y), b.pixel(x, y));
            ++count;
        }
    }
    return count ? sum / (3.0 * double(count)) : -1.0;
}

// Pixels that `inside` picks where the two images differ at all.
int differingPixels(const QImage& a, const QImage& b, const std::function<bool(int, int)>& inside)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += inside(x, y) && a.pixel(x, y) != b.pixel(x, y);
    return count;
}

// Pixels where a and b differ by more than tolerance in some channel.
int farPixels(const QImage& a, const QImage& b, int tolerance, const std::function<bool(int, int)>& inside)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            count += inside(x, y)
                && std::max({ std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)) }) > tolerance;
        }
    }
    return count;
}

QString exifTag(const QString& path, const char* key)
{
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const auto found = exif.findKey(Exiv2::ExifKey(key));
        return found == exif.end() ? QString() : QString::fromStdString(found->toString());
    } catch (const std::exception&) {
        return QString();
    }
}

bool writeExif(const QString& path)
{
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        image->exifData()["Exif.Image.Artist"] = "Halvik field test";
        image->exifData()["Exif.Photo.DateTimeOriginal"] = "2025:06:14 09:41:07";
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QString loadStyleSheet()
{
    QFile file(QStringLiteral(":/style.css"));
    return file.open(QFile::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Drives the real window on an X server through a whole editing session:
// a photograph with unwanted objects, a second shot of the scene from a
// slightly different position, a stroke in manual mode, a click in auto
// mode, undo, redo, saving as JPEG and opening the result again.
//
// With TANDREL_SCREENSHOT_DIR set it also writes the README's screenshots
// into that folder.
class EndToEndTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QTemporaryDir settingsDir;
    QString previousSheet;

    // Objects in front of the facade: painted away, clicked away, left alone.
    const Disc painted{QPoint(300, 240), 50};
    const Disc clicked{QPoint(600, 215), 42};
    const Disc kept{QPoint(705, 115), 32};

    QString path(const QString& name) const { return dir.filePath(name); }

    static QString screenshotDir() { return qEnvironmentVariable("TANDREL_SCREENSHOT_DIR"); }

    // Small enough for the repository: 256 colours of the shot's own.
    static void saveScreenshot(const QImage& shot, const QString& name)
    {
        const QString folder = screenshotDir();
        if (folder.isEmpty())
            return;
        QVERIFY(QDir().mkpath(folder));
        const QImage colours = shot.convertToFormat(QImage::Format_RGB32);
        const QImage reduced = colours.convertToFormat(QImage::Format_Indexed8, medianCutPalette(colours));
        QVERIFY(reduced.save(QDir(folder).filePath(name + ".png")));
    }

    // The window as the user sees it, the pointer drawn in where the canvas
    // would show it (a grab leaves the pointer out).
    static QImage grabWithPointer(QWidget* window, QWidget* canvas, QPoint canvasPos)
    {
        QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QCursor cursor = canvas->cursor();
        const QPixmap pointer = cursor.pixmap();
        if (!pointer.isNull()) {
            QPoint hot = cursor.hotSpot();
            if (hot.x() < 0 || hot.y() < 0)
                hot = QPoint(pointer.width() / 2, pointer.height() / 2);
            QPainter painter(&shot);
            painter.drawPixmap(canvas->mapTo(window, canvasPos) - hot, pointer);
        }
        return shot;
    }

    // The scene as the camera saw it, the objects pasted in as round cut-outs
    // of another photograph.
    QImage pasteObjects(const QImage& scene, const QImage& object) const
    {
        QImage result = scene;
        QPainter painter(&result);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (const Disc& disc : {painted, clicked, kept}) {
            QPainterPath round;
            round.addEllipse(QPointF(disc.centre), disc.radius + 0.5, disc.radius + 0.5);
            painter.setClipPath(round);
            painter.drawImage(QRectF(disc.bounds()), object);
        }
        return result;
    }

    // The second shot: nearer, turned a little, seen a little from the side.
    static QTransform viewTransform(const QSize& size)
    {
        QTransform similarity;
        similarity.translate(size.width() / 2.0 + 5, size.height() / 2.0 - 4);
        similarity.rotate(1.5);
        similarity.scale(1.06, 1.06);
        similarity.translate(-size.width() / 2.0, -size.height() / 2.0);
        const QTransform perspective(1, 0, 1.5e-5, 0, 1, 0, 0, 0, 1);
        return perspective * similarity;
    }

    std::unique_ptr<MainWindow> makeWindow()
    {
        auto window = std::make_unique<MainWindow>();
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        // As the program does: the sheet comes after the window exists.
        qApp->setStyleSheet(loadStyleSheet());
        window->resize(1000, 700);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        return window;
    }

    static int candidateAt(const AutoTool& tool, QPoint p)
    {
        const QList<QPolygon>& candidates = tool.candidateAreas();
        for (int i = 0; i < candidates.size(); ++i)
            if (candidates[i].containsPoint(p, Qt::OddEvenFill))
                return i;
        return -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid() && settingsDir.isValid());
        for (auto scope : {QSettings::UserScope, QSettings::SystemScope}) {
            QSettings::setPath(QSettings::NativeFormat, scope, settingsDir.path());
            QSettings::setPath(QSettings::IniFormat, scope, settingsDir.path());
        }
        QVERIFY(QSettings().fileName().startsWith(settingsDir.path()));
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        previousSheet = qApp->styleSheet();
        QVERIFY(!loadStyleSheet().isEmpty());
    }

    void cleanupTestCase() { qApp->setStyleSheet(previousSheet); }

    void photographEditedSavedAndReopened()
    {
        const QString scenePath = TestSupport::samplePhoto("building.jpg");
        const QString objectPath = TestSupport::samplePhoto("orange.jpg");
        REQUIRE_SAMPLE_PHOTO(!scenePath.isEmpty() && !objectPath.isEmpty());

        // ---- Fixtures: the photograph (JPEG with Exif) and the view ----
        const QImage scene = QImage(scenePath).convertToFormat(QImage::Format_RGB32);
        // The fruit fills about the middle of its photograph.
        const QImage object = QImage(objectPath).copy(60, 70, 390, 390);
        QVERIFY(!scene.isNull() && !object.isNull());

        const QString mainPath = path("facade.jpg");
        QVERIFY(pasteObjects(scene, object).save(mainPath, "JPG", 95));
        QVERIFY(writeExif(mainPath));
        QCOMPARE(exifTag(mainPath, "Exif.Image.Artist"), QString("Halvik field test"));
        const QImage mainPixels = QImage(mainPath).convertToFormat(QImage::Format_RGB32);

        const QTransform toView = viewTransform(scene.size());
        QImage viewPixels(scene.size(), QImage::Format_RGB32);
        viewPixels.fill(Qt::black);
        {
            QPainter painter(&viewPixels);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.setTransform(toView);
            painter.drawImage(0, 0, scene);
        }
        const QString viewPath = path("facade-second-shot.png");
        QVERIFY(viewPixels.save(viewPath));
        // Where the view's corners lie in the photograph: the outline the
        // alignment has to find. The whole view shows the scene.
        const QTransform fromView = toView.inverted();
        const QVector<QPointF> viewCorners{QPointF(0, 0), QPointF(scene.width(), 0),
                                           QPointF(scene.width(), scene.height()), QPointF(0, scene.height())};
        QVector<QPointF> expectedOutline;
        for (const QPointF& corner : viewCorners) {
            expectedOutline << fromView.map(corner);
            QVERIFY(QRectF(scene.rect()).contains(expectedOutline.last()));
        }

        // ---- Open the photograph ----
        std::unique_ptr<MainWindow> window = makeWindow();
        QVERIFY(window);
        ScribbleArea* canvas = window->scribbleArea;
        window->openFile(mainPath);
        QImage* working = canvas->workingImage();
        QVERIFY(working);
        QCOMPARE(*working, mainPixels);
        QVERIFY(window->sidePanel->isVisible());
        QVERIFY(!window->isWindowModified());

        // ---- Add the view and wait for its alignment ----
        window->addImageFile(viewPath);
        QVERIFY(window->alignmentBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!window->alignmentBusy(), 240000);
        QCOMPARE(window->viewList->count(), 1);
        QCOMPARE(window->viewList->currentRow(), 0);
        const AlignedView* aligned = ViewListItem::viewOf(window->viewList->item(0));
        QVERIFY(aligned);
        QCOMPARE(canvas->view(), aligned->image.get());
        for (int i = 0; i < 4; ++i) {
            const QPointF found(aligned->outline[size_t(i)].x, aligned->outline[size_t(i)].y);
            const QPointF error = found - expectedOutline[i];
            QVERIFY2(std::hypot(error.x(), error.y()) < 2.5,
                     qPrintable(QString("corner %1 at (%2, %3), expected (%4, %5)")
                                    .arg(i).arg(found.x()).arg(found.y())
                                    .arg(expectedOutline[i].x()).arg(expectedOutline[i].y())));
        }
        // The current entry's thumbnail shows the photograph's own colours.
        const QIcon thumbnail = window->viewList->item(0)->icon();
        QCOMPARE(thumbnail.pixmap(240, QIcon::Selected).toImage(), thumbnail.pixmap(240, QIcon::Normal).toImage());
        const QImage view = *canvas->view();
        // The aligned view shows the facade where the photograph shows the fruit.
        for (const Disc& disc : {painted, clicked, kept}) {
            const double toScene = meanDifference(view, scene, [&](int x, int y) { return disc.contains(x, y, 3); });
            QVERIFY2(toScene < 8, qPrintable(QString("aligned view differs from the scene by %1").arg(toScene)));
        }

        // ---- Manual mode: hover, then one stroke over the first object ----
        QCOMPARE(canvas->currentTool(), static_cast<AbstractTool*>(window->markerTool.get()));
        QVERIFY(window->manualModeButton->isChecked());
        const int marker = window->markerTool->size();
        QCOMPARE(marker, scene.width() / 20);
        auto at = [canvas](QPoint imagePoint) { return canvas->imageToWidget(imagePoint); };

        QTest::mouseMove(canvas, at(painted.centre));
        QTRY_VERIFY(!canvas->cursor().pixmap().isNull());
        TestSupport::handlePostedEvents();
        saveScreenshot(grabWithPointer(window.get(), canvas, at(painted.centre)), "manual-mode");

        // Rows closer than the marker's width, wider than the object.
        QVector<QPoint> stroke;
        const int reach = painted.radius + marker / 2;
        for (int row = 0, dy = -painted.radius + 4; dy <= painted.radius - 4; dy += marker / 2, ++row) {
            for (int dx = -reach; dx <= reach; dx += 12) {
                const int x = row % 2 == 0 ? dx : -dx;
                stroke << painted.centre + QPoint(x, dy);
            }
        }
        QRect strokeBounds(stroke.first(), QSize(1, 1));
        for (const QPoint& p : stroke)
            strokeBounds |= QRect(p, QSize(1, 1));
        // A widget pixel spans more than one image pixel at this zoom.
        const int slack = int(std::ceil(1.0 / double(canvas->zoomFactor()))) + 1;
        strokeBounds.adjust(-marker / 2 - slack - 2, -marker / 2 - slack - 2, marker / 2 + slack + 2,
                            marker / 2 + slack + 2);

        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, at(stroke.first()));
        QVERIFY(window->markerTool->isDrawing());
        for (const QPoint& p : stroke)
            QTest::mouseMove(canvas, at(p));
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, at(stroke.last()));
        QVERIFY(!window->markerTool->isDrawing());

        QCOMPARE(canvas->undo()->count(), 1);
        QVERIFY(window->isWindowModified());
        QCOMPARE(differingPixels(*working, view, [&](int x, int y) { return painted.contains(x, y, 3); }), 0);
        QCOMPARE(differingPixels(*working, mainPixels, [&](int x, int y) { return !strokeBounds.contains(x, y); }), 0);
        const QImage afterStroke = working->copy();

        // ---- Auto mode: the clicked object is a candidate; click it ----
        QTest::mouseClick(window->autoModeButton, Qt::LeftButton);
        QVERIFY(window->autoModeButton->isChecked());
        AutoTool* autoTool = window->autoTool.get();
        QCOMPARE(canvas->currentTool(), static_cast<AbstractTool*>(autoTool));
        const int target = candidateAt(*autoTool, clicked.centre);
        QVERIFY2(target >= 0, "the second object is no candidate");
        QVERIFY2(candidateAt(*autoTool, kept.centre) >= 0, "the third object is no candidate");
        QVERIFY2(candidateAt(*autoTool, painted.centre) < 0, "the painted-over object is still a candidate");
        const QPolygon region = autoTool->candidateAreas().at(target);
        for (int y = 0; y < scene.height(); ++y)
            for (int x = 0; x < scene.width(); ++x)
                if (clicked.contains(x, y, 3))
                    QVERIFY(region.containsPoint(QPoint(x, y), Qt::OddEvenFill));

        QTest::mouseMove(canvas, at(clicked.centre));
        QCOMPARE(autoTool->hoveredIndex(), target);
        TestSupport::handlePostedEvents();
        saveScreenshot(grabWithPointer(window.get(), canvas, at(clicked.centre)), "auto-mode");

        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, at(clicked.centre));
        QCOMPARE(canvas->undo()->count(), 2);
        QVERIFY(candidateAt(*autoTool, clicked.centre) < 0);
        QVERIFY(candidateAt(*autoTool, kept.centre) >= 0);
        // The view's picture, blended in: its tone follows the photo's at the
        // region's border, so it keeps close to the view's own pixels.
        auto inRegion = [&](int x, int y) { return region.containsPoint(QPoint(x, y), Qt::OddEvenFill); };
        QCOMPARE(farPixels(*working, view, 8, inRegion), 0);
        // The click takes the region with its edge: the averaged difference
        // reaches a little beyond a hard edge, then the widening.
        const int edge = SoftRegion::averaging / 2 + SoftRegion::widening + 1;
        const QRect regionBounds = region.boundingRect().adjusted(-edge, -edge, edge, edge);
        QCOMPARE(differingPixels(*working, afterStroke, [&](int x, int y) { return !regionBounds.contains(x, y); }),
                 0);
        const QImage afterClick = working->copy();

        // ---- Undo and redo from the tool bar ----
        auto* undoButton = window->findChild<QToolButton*>(QStringLiteral("undoBtn"));
        auto* redoButton = window->findChild<QToolButton*>(QStringLiteral("redoBtn"));
        QVERIFY(undoButton && redoButton);
        QVERIFY(undoButton->isEnabled());
        QVERIFY(!redoButton->isEnabled());
        QTest::mouseClick(undoButton, Qt::LeftButton);
        QCOMPARE(canvas->undo()->index(), 1);
        QVERIFY(*canvas->workingImage() == afterStroke);
        QVERIFY(candidateAt(*autoTool, clicked.centre) >= 0);

        QVERIFY(redoButton->isEnabled());
        QTest::mouseClick(redoButton, Qt::LeftButton);
        QCOMPARE(canvas->undo()->index(), 2);
        QVERIFY(*canvas->workingImage() == afterClick);
        QVERIFY(candidateAt(*autoTool, clicked.centre) < 0);
        QVERIFY(window->isWindowModified());

        // ---- Holding the compare button shows the photograph as opened ----
        QVERIFY(window->viewOriginalButton->isEnabled());
        QTest::mousePress(window->viewOriginalButton, Qt::LeftButton);
        QVERIFY(canvas->isOriginalShown());
        QVERIFY(*canvas->currentImage() == mainPixels);
        QTest::mouseRelease(window->viewOriginalButton, Qt::LeftButton);
        QVERIFY(!canvas->isOriginalShown());
        QVERIFY(*canvas->currentImage() == afterClick);

        // ---- Save as JPEG through the save dialog and the quality dialog ----
        const QString savedPath = path("facade-cleaned.jpg");
        QToolButton* saveButton =
            qobject_cast<QToolButton*>(window->fileToolBar->widgetForAction(window->saveAsAct));
        QVERIFY(saveButton && saveButton->isEnabled());
        {
            ModalScript script;
            script.answerFileDialog(savedPath, SaveFilters::jpeg())
                .answerDialog("QualityDlg", true, [](QDialog* dialog) {
                    static_cast<QualityDlg*>(dialog)->slider->setValue(95);
                });
            QTest::mouseClick(saveButton, Qt::LeftButton);
            QTRY_VERIFY(script.finished());
            QVERIFY2(script.unexpected.isEmpty(), qPrintable(script.unexpected.join("; ")));
        }
        QVERIFY(QFileInfo::exists(savedPath));
        QVERIFY(!window->isWindowModified());
        QCOMPARE(window->windowFilePath(), QFileInfo(savedPath).canonicalFilePath());
        QCOMPARE(exifTag(savedPath, "Exif.Image.Artist"), QString("Halvik field test"));
        QCOMPARE(exifTag(savedPath, "Exif.Photo.DateTimeOriginal"), QString("2025:06:14 09:41:07"));

        // ---- Open the saved file and find the edits ----
        window->openFile(savedPath);
        QVERIFY(canvas->workingImage());
        const QImage reopened = *canvas->workingImage();
        QCOMPARE(reopened.size(), scene.size());
        QCOMPARE(window->viewList->count(), 0);
        QCOMPARE(canvas->undo()->count(), 0);

        auto everywhere = [](int, int) { return true; };
        const double overall = meanDifference(reopened, afterClick, everywhere);
        QVERIFY2(overall < 1.5, qPrintable(QString("saved picture differs from the edit by %1").arg(overall)));
        for (const Disc* disc : {&painted, &clicked}) {
            auto inside = [disc](int x, int y) { return disc->contains(x, y, 3); };
            const double toView = meanDifference(reopened, view, inside);
            const double toObject = meanDifference(reopened, mainPixels, inside);
            QVERIFY2(toView < 3, qPrintable(QString("edited area differs from the view by %1").arg(toView)));
            QVERIFY2(toObject > 40, qPrintable(QString("edited area still shows the object (%1)").arg(toObject)));
        }
        // Untouched: the third object and everything away from the edits.
        auto awayFromEdits = [&](int x, int y) { return !strokeBounds.contains(x, y) && !regionBounds.contains(x, y); };
        const double rest = meanDifference(reopened, mainPixels, awayFromEdits);
        QVERIFY2(rest < 1.5, qPrintable(QString("unedited pixels changed by %1").arg(rest)));
        const double keptObject =
            meanDifference(reopened, mainPixels, [&](int x, int y) { return kept.contains(x, y, 3); });
        QVERIFY2(keptObject < 2, qPrintable(QString("the object left alone changed by %1").arg(keptObject)));
        QCOMPARE(exifTag(savedPath, "Exif.Image.Artist"), QString("Halvik field test"));

        window->close();
    }

    // Fill mode on the photograph alone, no view added: the painted area
    // shows over the object while the stroke goes on, and the release removes
    // it in one step that touches nothing beyond the step's rectangle.
    void objectFilledWithoutAView()
    {
        const QString scenePath = TestSupport::samplePhoto("building.jpg");
        const QString objectPath = TestSupport::samplePhoto("orange.jpg");
        REQUIRE_SAMPLE_PHOTO(!scenePath.isEmpty() && !objectPath.isEmpty());
        const QImage scene = QImage(scenePath).convertToFormat(QImage::Format_RGB32);
        const QImage object = QImage(objectPath).copy(60, 70, 390, 390);
        const QString mainPath = path("facade-to-fill.png");
        QVERIFY(pasteObjects(scene, object).save(mainPath));
        const QImage mainPixels = QImage(mainPath).convertToFormat(QImage::Format_RGB32);

        std::unique_ptr<MainWindow> window = makeWindow();
        QVERIFY(window);
        ScribbleArea* canvas = window->scribbleArea;
        window->openFile(mainPath);
        QVERIFY(canvas->workingImage());
        QTest::mouseClick(window->fillModeButton, Qt::LeftButton);
        QCOMPARE(canvas->currentTool(), static_cast<AbstractTool*>(window->fillTool.get()));
        auto at = [canvas](QPoint imagePoint) { return canvas->imageToWidget(imagePoint); };

        // Back and forth over the object, rows closer than the brush.
        const int brush = window->fillTool->size();
        QVector<QPoint> stroke;
        for (int dy = -clicked.radius; dy <= clicked.radius; dy += brush / 2) {
            stroke << clicked.centre + QPoint(-clicked.radius - 4, dy) << clicked.centre + QPoint(clicked.radius + 4, dy);
        }
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, at(stroke.first()));
        for (const QPoint& p : stroke)
            QTest::mouseMove(canvas, at(p));
        const QImage* working = canvas->workingImage();
        const QPoint centreOnScreen = at(clicked.centre);
        QTRY_VERIFY(canvas->grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(centreOnScreen)
                    != working->pixel(clicked.centre));
        saveScreenshot(grabWithPointer(window.get(), canvas, at(stroke.last())), "fill-mode");

        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, at(stroke.last()));
        QTRY_VERIFY_WITH_TIMEOUT(!window->alignmentBusy(), 60000);
        QCOMPARE(canvas->undo()->count(), 1);
        QVERIFY(!window->fillTool->isFilling());
        const double left = meanDifference(*working, mainPixels, [&](int x, int y) { return clicked.contains(x, y, 3); });
        QVERIFY2(left > 20, qPrintable(QString("the object is still there (%1)").arg(left)));
        const auto* step = dynamic_cast<const ImageChangeCommand*>(canvas->undo()->command(0));
        QVERIFY(step);
        const QRect changed = step->changedRect();
        QCOMPARE(differingPixels(*working, mainPixels, [&](int x, int y) { return !changed.contains(x, y); }), 0);
        for (const Disc& other : {painted, kept})
            QCOMPARE(differingPixels(*working, mainPixels, [&](int x, int y) { return other.contains(x, y, 0); }), 0);
    }

    // The dialogs of the README, shown by the window's own commands.
    void dialogScreenshots()
    {
        if (screenshotDir().isEmpty())
            QSKIP("set TANDREL_SCREENSHOT_DIR to write the README's screenshots");
        std::unique_ptr<MainWindow> window = makeWindow();
        QVERIFY(window);

        QImage settingsShot;
        {
            ModalScript script;
            script.then([&settingsShot](QWidget* widget) {
                auto* dialog = qobject_cast<SettingsDlg*>(widget);
                if (!dialog || !dialog->isVisible())
                    return false;
                settingsShot = dialog->grab().toImage();
                dialog->reject();
                return true;
            });
            QVERIFY(QMetaObject::invokeMethod(window.get(), "settings"));
            QVERIFY2(script.unexpected.isEmpty(), qPrintable(script.unexpected.join("; ")));
            QVERIFY(script.finished());
        }
        QVERIFY(!settingsShot.isNull());
        saveScreenshot(settingsShot, "settings-dialog");

        QVERIFY(QMetaObject::invokeMethod(window.get(), "about"));
        AboutDlg* about = window->aboutDlg;
        QVERIFY(QTest::qWaitForWindowExposed(about));
        TestSupport::handlePostedEvents();
        saveScreenshot(about->grab().toImage(), "about-box");
        about->accept();
        window->close();
    }
};

TANDREL_TEST(EndToEndTest)
#include "EndToEndTest.moc"

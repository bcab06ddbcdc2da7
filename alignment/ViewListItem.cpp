/*
 * Turns an aligned or rejected view into a list entry with an icon and a tool tip. outcomeOf first
 * reduces a pipeline result to the few facts the user is told, the constructor stores them beside
 * the owned view, and outcomeText words them. A view that was not aligned gets a warning triangle
 * painted on a copy of its thumbnail.
 */
#include "alignment/ViewListItem.h"

#include "engine/alignment/AlignmentPipeline.h"

#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

ViewListItem::ViewListItem(std::unique_ptr<AlignedView> view, const QImage& thumbnail, const QString& fileName,
                           const AlignmentOutcome& outcome)
    : QListWidgetItem(nullptr, QListWidgetItem::UserType)
    , ownedView(std::move(view))
    , file(fileName)
    , result(outcome)
{
    // A null thumbnail leaves the entry without an icon, and the tool tip still tells the outcome.
    if (!thumbnail.isNull()) {
        const QPixmap pixmap = QPixmap::fromImage(outcome.aligned ? thumbnail : withWarningMark(thumbnail));
        QIcon icon(pixmap);
        // The toolkit tints a selected entry's icon with the highlight colour;
        // the current view's thumbnail keeps the photograph's own colours.
        icon.addPixmap(pixmap, QIcon::Selected);
        setIcon(icon);
    }
    const QString name = QFileInfo(file).fileName();
    setToolTip(name.isEmpty() ? outcomeText() : name + QLatin1Char('\n') + outcomeText());
}

AlignedView* ViewListItem::viewOf(const QListWidgetItem* item)
{
    const ViewListItem* entry = entryOf(item);
    return entry ? entry->view() : nullptr;
}

const ViewListItem* ViewListItem::entryOf(const QListWidgetItem* item)
{
    // The type value is the only proof of the class here: the cast below is valid as long as every
    // item made with UserType is a ViewListItem.
    if (!item || item->type() != QListWidgetItem::UserType)
        return nullptr;
    return static_cast<const ViewListItem*>(item);
}

QString ViewListItem::outcomeText() const
{
    // Tested before the plain aligned case, which would otherwise take these views too and show a
    // match count.
    if (result.aligned && result.direct)
        return tr("已对齐 (按灰度对齐：特征太少)");
    if (result.aligned)
        return tr("已对齐 (%1 个匹配)").arg(result.goodMatches);
    return tr("未能对齐：%1").arg(result.reason);
}

AlignmentOutcome ViewListItem::outcomeOf(const AlignmentPipeline::Result& result)
{
    AlignmentOutcome outcome;
    outcome.goodMatches = result.goodMatches;
    // A result that carries an error counts as not aligned, whatever its own flag says.
    outcome.aligned = result.aligned && result.error.isEmpty();
    outcome.direct = result.method == AlignmentPipeline::Method::Direct;
    if (outcome.aligned)
        return outcome;
    // The order decides which cause is named: an error comes before the match count, and the match
    // count before the recorded failure.
    if (!result.error.isEmpty())
        outcome.reason = tr("图像无法处理 (%1)").arg(result.error);
    else if (result.goodMatches < AlignmentPipeline::minGoodMatches)
        outcome.reason = tr("匹配太少 (%1 个，至少需要 %2 个)").arg(result.goodMatches).arg(AlignmentPipeline::minGoodMatches);
    else if (result.failure == AlignmentFailure::DifferentScene)
        outcome.reason = tr("无法确认是同一场景");
    else if (result.failure == AlignmentFailure::BadOutline)
        outcome.reason = tr("对齐后的轮廓不合理");
    else
        outcome.reason = tr("找不到可用的变换");
    return outcome;
}

QRect ViewListItem::warningMarkRect(const QSize& thumbnailSize)
{
    // A quarter of the shorter side, but at least 12 pixels: a 240 by 160 thumbnail gives side 40
    // and margin 5, so the mark starts at x 195, y 5.
    const int side = std::max(12, std::min(thumbnailSize.width(), thumbnailSize.height()) / 4);
    const int margin = side / 8;
    return QRect(thumbnailSize.width() - side - margin, margin, side, side);
}

QImage ViewListItem::withWarningMark(const QImage& thumbnail)
{
    // The conversion gives a format QPainter can draw on, which a palette image is not, and leaves
    // the caller's thumbnail unmarked.
    QImage marked = thumbnail.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRectF r = warningMarkRect(marked.size());
    QPainter painter(&marked);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(r.center().x(), r.top());
    triangle.lineTo(r.right(), r.bottom());
    triangle.lineTo(r.left(), r.bottom());
    triangle.closeSubpath();
    painter.setPen(QPen(QColor(0x2b, 0x2b, 0x2b), std::max(1.0, r.width() / 16)));
    painter.setBrush(QColor(0xf2, 0xc0, 0x37));
    painter.drawPath(triangle);
    // The exclamation mark: a bar and a dot.
    const double w = r.width();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2b, 0x2b, 0x2b));
    // All measures scale with the side: at 40 the bar runs from 12.8 to 27.2 below the top, and
    // the dot is centred at 32.
    painter.drawRoundedRect(QRectF(r.center().x() - w * 0.06, r.top() + w * 0.32, w * 0.12, w * 0.36), w * 0.04, w * 0.04);
    painter.drawEllipse(QPointF(r.center().x(), r.top() + w * 0.8), w * 0.07, w * 0.07);
    return marked;
}

#pragma once

#include "engine/alignment/AlignedView.h"

#include <QCoreApplication>
#include <QImage>
#include <QListWidgetItem>
#include <QString>

#include <memory>

namespace AlignmentPipeline {
struct Result;
}

// What the alignment made of a view, as the user is told it.
struct AlignmentOutcome {
    bool aligned = false;
    int goodMatches = 0;
    // Why the view could not be aligned; empty when it was.
    QString reason;
    // Aligned by its grey levels, where the features were too few.
    bool direct = false;
};

// A view list entry that owns its view: removing the entry destroys the view.
// An unaligned view keeps its place but its thumbnail carries a warning mark;
// the tool tip names the file and the outcome.
class ViewListItem : public QListWidgetItem {
    Q_DECLARE_TR_FUNCTIONS(ViewListItem)
public:
    ViewListItem(std::unique_ptr<AlignedView> view, const QImage& thumbnail, const QString& fileName = QString(),
                 const AlignmentOutcome& outcome = AlignmentOutcome { true, 0, QString() });

    AlignedView* view() const { return ownedView.get(); }
    // The view of any list entry; none for an entry that holds no view.
    static AlignedView* viewOf(const QListWidgetItem* item);
    // The entry itself; none for a list item of another kind.
    static const ViewListItem* entryOf(const QListWidgetItem* item);

    const QString& fileName() const { return file; }
    const AlignmentOutcome& outcome() const { return result; }
    // "已对齐 (N 个匹配)" or "未能对齐：…", for the status bar and the tool tip.
    QString outcomeText() const;

    static AlignmentOutcome outcomeOf(const AlignmentPipeline::Result& result);
    // The thumbnail with a warning triangle drawn in its top right corner.
    static QImage withWarningMark(const QImage& thumbnail);
    static QRect warningMarkRect(const QSize& thumbnailSize);

private:
    std::unique_ptr<AlignedView> ownedView;
    QString file;
    AlignmentOutcome result;
};

#pragma once

#include "alignment/AlignedView.h"

#include <QListWidgetItem>

#include <memory>

// A view list entry that owns its view: removing the entry destroys the view.
class ViewListItem : public QListWidgetItem {
public:
    static constexpr int viewRole = Qt::UserRole;

    ViewListItem(std::unique_ptr<AlignedView> view, const QIcon& thumbnail);

    AlignedView* view() const { return ownedView.get(); }
    // The view of any list entry; none for an entry that holds no view.
    static AlignedView* viewOf(const QListWidgetItem* item);

private:
    std::unique_ptr<AlignedView> ownedView;
};

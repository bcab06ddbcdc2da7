#include "alignment/ViewListItem.h"

ViewListItem::ViewListItem(std::unique_ptr<AlignedView> view, const QIcon& thumbnail)
    : QListWidgetItem(thumbnail, QString(), nullptr, QListWidgetItem::UserType)
    , ownedView(std::move(view))
{
}

AlignedView* ViewListItem::viewOf(const QListWidgetItem* item)
{
    if (!item || item->type() != QListWidgetItem::UserType)
        return nullptr;
    return static_cast<const ViewListItem*>(item)->view();
}

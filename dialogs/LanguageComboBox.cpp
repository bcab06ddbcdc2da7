#include "dialogs/LanguageComboBox.h"

#include <QAbstractItemView>
#include <QScrollBar>

LanguageComboBox::LanguageComboBox(QWidget* parent)
    : QComboBox(parent)
{
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    view()->setTextElideMode(Qt::ElideNone);
}

void LanguageComboBox::showPopup()
{
    // The popup takes the box's width, and the style's item margins (menu
    // items under the program's style sheet) leave the names less than the
    // box: the list asks for its widest entry, measured in the style it has now.
    QAbstractItemView* list = view();
    int width = list->sizeHintForColumn(0) + 2 * list->frameWidth();
    if (list->verticalScrollBar()->isVisible() || count() > maxVisibleItems())
        width += list->verticalScrollBar()->sizeHint().width();
    list->setMinimumWidth(width);
    QComboBox::showPopup();
}

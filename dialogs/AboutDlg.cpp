#include "dialogs/AboutDlg.h"

// Placeholder until the about box lands.
AboutDlg::AboutDlg(QWidget* parent)
    : QDialog(parent)
{
}

#include "OpenDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace palaver {

int CloseOpenDialogs()
{
    int closed = 0;
    // A pop-up that does not close when told is left for the window's end (its loop ends then).
    for (int i = 0; i < 16 && QApplication::activePopupWidget(); ++i, ++closed)
        QApplication::activePopupWidget()->close();
    std::vector<QPointer<QDialog>> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            dialogs.emplace_back(dialog);
    for (const QPointer<QDialog>& dialog : dialogs) {
        if (!dialog || !dialog->isVisible())
            continue; // closed with one closed before it
        ++closed;
        dialog->done(QDialog::Rejected);
    }
    return closed;
}

} // namespace palaver

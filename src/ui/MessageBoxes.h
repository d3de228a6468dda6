#pragma once
// Every message box of the program goes through one replaceable function, so tests can answer them.

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace palaver {

// The caption of the program's message boxes.
QString ProgramCaption();

struct MessageBoxRequest
{
    QWidget* parent = nullptr;
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::Information;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
};

using MessageBoxHandler = std::function<QMessageBox::StandardButton(const MessageBoxRequest&)>;

// Shows a modal box (or asks the installed handler) and returns the button chosen.
QMessageBox::StandardButton ShowMessageBox(const MessageBoxRequest& request);
// Installs a handler in place of real boxes; an empty handler restores them.
void SetMessageBoxHandler(MessageBoxHandler handler);

} // namespace palaver

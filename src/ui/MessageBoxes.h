#pragma once
// Every message box of the program goes through one replaceable function, so tests can answer them.
// Texts are shown as plain text: many carry names and answers from forums.

#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>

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
    // The user can select and copy the text (an address to write to, for one).
    bool bSelectable = false;
};

using MessageBoxHandler = std::function<QMessageBox::StandardButton(const MessageBoxRequest&)>;

// The least width of a box whose caption is this: the caption whole in the title bar beside the
// window manager's icon and buttons.
int MessageBoxWidthForCaption(const QString& caption);
// The box a request shows: at least as wide as its caption needs.
std::unique_ptr<QMessageBox> MakeMessageBox(const MessageBoxRequest& request);
// Shows a modal box (or asks the installed handler) and returns the button chosen.
QMessageBox::StandardButton ShowMessageBox(const MessageBoxRequest& request);
// Installs a handler in place of real boxes; an empty handler restores them.
void SetMessageBoxHandler(MessageBoxHandler handler);

// The one notice of every command whose outside service (the maker's sites, the feedback site, the
// updater, the help mailbox) has no address configured.
QString ServiceNotConfiguredText();
void ShowServiceNotConfigured(QWidget* parent);

} // namespace palaver

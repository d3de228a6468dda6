#pragma once
// The string table of the main window's commands: for a command id, the status text the status bar
// shows while its menu item or button is under the pointer, and the tool tip of its tool bar button.
// The table is data in one place (CommandTexts.cpp); the menus and tool bars only look it up.

#include <QString>

class QAction;

namespace palaver {

struct CommandText
{
    QString strStatus;  // empty when the command has none
    QString strToolTip; // empty when the command has none
};

// The texts of a command id; both empty for an id the table does not hold.
CommandText CommandTextOf(int id);
// Gives the action the status text and the tool tip of the command id; what the table leaves empty
// is left as it is.
void ApplyCommandText(QAction* action, int id);

} // namespace palaver

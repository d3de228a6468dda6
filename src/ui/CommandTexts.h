#pragma once
// The string table of the main window's commands: for a command id, its status text and the tool tip
// of its menu item or tool bar button. The table is data in one place (CommandTexts.cpp); the menus
// and tool bars only look it up. The status texts are not shown: the status bar keeps the window's
// own text (login, browsing mode, place) while the pointer is on a menu or a button.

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
// Gives the action the tool tip of the command id (none when the table has none for it).
void ApplyCommandText(QAction* action, int id);

} // namespace palaver

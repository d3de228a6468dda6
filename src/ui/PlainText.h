#pragma once
// Text from outside the program (forums, board maps, pages, the user) shown in Qt widgets that would
// otherwise read it as markup or as a keyboard mnemonic. Labels and message boxes are set to
// Qt::PlainText where they are made; these cover the places that have no such setting.

#include <QString>

namespace palaver {

// For a tab caption, menu item or button: every "&" shown as itself, none taken as a mnemonic.
QString MnemonicFree(const QString& text);
// What such a caption shows: "&&" as "&", a single "&" (a mnemonic mark) not at all.
QString ShownCaption(const QString& caption);
// For a tool tip: the text shown as it is, never as rich text.
QString PlainToolTip(const QString& text);

} // namespace palaver

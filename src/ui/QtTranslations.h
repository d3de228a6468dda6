#pragma once
// The program speaks Chinese: Qt's own texts (the standard buttons of message boxes and dialog button
// boxes, the texts of Qt's own dialogs) are loaded in that language from Qt's translation files.

class QTranslator;

namespace palaver {

// Installs Qt's translations for the program's language on the application (which owns them) and
// returns them; null when the application does not exist yet or the files are not installed (Qt's
// texts then stay English).
QTranslator* InstallQtTranslations();

} // namespace palaver

#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace palaver {

namespace {
// Qt's base module translations for the program's language (Debian: qt6-translations-l10n).
constexpr char kQtBaseTranslation[] = "qtbase_zh_CN";
} // namespace

QTranslator* InstallQtTranslations()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    auto translator = std::make_unique<QTranslator>(app);
    if (!translator->load(QString::fromLatin1(kQtBaseTranslation), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return nullptr;
    if (!QCoreApplication::installTranslator(translator.get()))
        return nullptr;
    return translator.release(); // the application is its parent
}

} // namespace palaver

#include "PlainText.h"

#include <QTextDocument>

namespace palaver {

QString MnemonicFree(const QString& text)
{
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString ShownCaption(const QString& caption)
{
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&')) {
            if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&'))
                shown += caption[++i];
            continue;
        }
        shown += caption[i];
    }
    return shown;
}

QString PlainToolTip(const QString& text)
{
    if (text.isEmpty())
        return text;
    // A tool tip is read as rich text when it looks like markup; as escaped rich text it shows the
    // characters themselves.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

} // namespace palaver

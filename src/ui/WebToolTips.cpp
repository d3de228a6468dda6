#include "WebToolTips.h"

#include "PlainText.h"

#include <QCoreApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QWebEngineView>

namespace palaver {

namespace {

// The web view a widget is or lies in (the engine draws a page in a child of its view); null for
// any other widget.
QWebEngineView* WebViewOf(QObject* object)
{
    for (auto* widget = qobject_cast<QWidget*>(object); widget; widget = widget->parentWidget()) {
        if (auto* view = qobject_cast<QWebEngineView*>(widget))
            return view;
        if (widget->isWindow())
            break;
    }
    return nullptr;
}

} // namespace

CWebToolTips::CWebToolTips()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

CWebToolTips::~CWebToolTips()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool CWebToolTips::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return false;
    QWebEngineView* view = WebViewOf(watched);
    if (!view)
        return false;
    // The event reaches the widget under the pointer first; it is answered there, with the text
    // the engine gave the view.
    const QString text = view->toolTip();
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), PlainToolTip(text), view, QRect(), view->toolTipDuration());
    return true;
}

} // namespace palaver

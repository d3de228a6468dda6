/*
 * Moves a window when the mouse is pressed on a caption area inside one of its views. An event
 * filter on the whole application is used because the press may go to a child widget of the view.
 * A press is checked against the areas from SetAreas, then given to the window system or, if that
 * declines, followed here through move and release events. Events used for a move are swallowed,
 * the others pass on.
 */
#include "TitleBarDrag.h"

#include <QApplication>
#include <QJsonArray>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace palaver {

namespace {

// Each value is rounded alone, so x 10.4 and w 99.6 give 10 and 100. A missing value counts as 0,
// and a rectangle without width or height contains no point.
QRect RectFromJson(const QJsonValue& value)
{
    const QJsonObject rect = value.toObject();
    return QRect(qRound(rect.value(QStringLiteral("x")).toDouble()), qRound(rect.value(QStringLiteral("y")).toDouble()),
                 qRound(rect.value(QStringLiteral("w")).toDouble()), qRound(rect.value(QStringLiteral("h")).toDouble()));
}

} // namespace

CTitleBarDrag::CTitleBarDrag(QWidget* window, QWidget* view) : QObject(window), m_window(window), m_view(view)
{
    qApp->installEventFilter(this);
}

CTitleBarDrag::~CTitleBarDrag()
{
    qApp->removeEventFilter(this);
}

void CTitleBarDrag::SetAreas(QRect caption, std::vector<QRect> exclusions)
{
    m_caption = caption;
    m_exclusions = std::move(exclusions);
}

void CTitleBarDrag::SetAreas(const QJsonObject& layout)
{
    std::vector<QRect> exclusions;
    for (const QJsonValue& value : layout.value(QStringLiteral("exclude")).toArray())
        exclusions.push_back(RectFromJson(value));
    SetAreas(RectFromJson(layout.value(QStringLiteral("caption"))), std::move(exclusions));
}

// Before any area is set the caption is empty, so no press starts a move.
bool CTitleBarDrag::IsCaption(QPoint viewPos) const
{
    if (!m_caption.contains(viewPos))
        return false;
    for (const QRect& rect : m_exclusions) {
        if (rect.contains(viewPos))
            return false;
    }
    return true;
}

// The application filter also sees objects that are not widgets, such as QWindow, so the type is
// tested before the cast.
bool CTitleBarDrag::IsInView(QObject* watched) const
{
    if (!m_view || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    return widget == m_view || m_view->isAncestorOf(widget);
}

bool CTitleBarDrag::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    if (!m_window || !IsInView(watched))
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint global = mouse->globalPosition().toPoint();
    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton || !IsCaption(m_view->mapFromGlobal(global)))
            return false;
        QWindow* handle = m_window->windowHandle();
        // Once the window system has taken over, m_bDragging stays false and later mouse events
        // are left alone.
        if (handle && handle->startSystemMove())
            return true;
        m_bDragging = true;
        m_pressGlobal = global;
        m_startPos = m_window->pos();
        return true;
    }
    if (!m_bDragging)
        return false;
    if (type == QEvent::MouseMove) {
        // Worked out from the start of the drag in screen coordinates, as view coordinates would
        // shift with the window. Pressed at (500, 300) with the window at (400, 280), a mouse at
        // (520, 310) puts it at (420, 290).
        m_window->move(m_startPos + (global - m_pressGlobal));
        return true;
    }
    // Releasing another button during the drag is swallowed but doesn't end it.
    if (mouse->button() == Qt::LeftButton)
        m_bDragging = false;
    return true;
}

} // namespace palaver

#include "ReplySplitter.h"

#include <QEvent>
#include <algorithm>

namespace palaver {

CReplySplitter::CReplySplitter(int bottomHeight, QWidget* parent)
    : QSplitter(Qt::Vertical, parent), m_nWanted(bottomHeight)
{
    // A drag by the user sets the height the pane keeps from then on.
    connect(this, &QSplitter::splitterMoved, this, [this] {
        if (count() == 2 && widget(0)->isVisible() && widget(1)->isVisible())
            m_nWanted = sizes().value(1);
    });
}

void CReplySplitter::resizeEvent(QResizeEvent* event)
{
    QSplitter::resizeEvent(event);
    Fit();
}

bool CReplySplitter::event(QEvent* event)
{
    const bool handled = QSplitter::event(event);
    if (event->type() == QEvent::LayoutRequest) // a pane shown or hidden
        Fit();
    return handled;
}

void CReplySplitter::Fit()
{
    const bool shown = count() == 2 && widget(0)->isVisible() && widget(1)->isVisible();
    const QList<int> now = sizes();
    const int column = now.value(0) + now.value(1);
    // Only when the column's height changes or the pane comes up: a drag of the user's stays.
    const bool changed = shown && (!m_bShown || column != m_nColumn);
    m_bShown = shown;
    m_nColumn = column;
    if (!changed)
        return;
    const int bottom = std::min(m_nWanted, column / 2);
    if (column > 0 && now.value(1) != bottom)
        setSizes({column - bottom, bottom});
}

} // namespace palaver

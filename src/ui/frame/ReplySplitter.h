#pragma once
// The splitter of the right column: the browser tabs above, the reply pane below. The reply pane
// keeps the height it was given (or the user dragged it to) while the window grows and shrinks, but
// never more than half the column: in a low window the browser tabs keep room to be read.

#include <QSplitter>

namespace palaver {

class CReplySplitter : public QSplitter
{
public:
    CReplySplitter(int bottomHeight, QWidget* parent);

    // The height the reply pane has when the column has room for it.
    int WantedBottomHeight() const { return m_nWanted; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void Fit();

    int m_nWanted;
    int m_nColumn = 0;     // the height of both panes when last fitted
    bool m_bShown = false; // both panes were shown then
};

} // namespace palaver

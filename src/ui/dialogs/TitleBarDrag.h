#pragma once
// Lets a frameless dialog be moved by dragging an area of its HTML view, as by a caption.
//
// The page reports where its title bar and the buttons on it are (view coordinates); a press of the
// main button inside the title bar but outside the buttons starts a move: the window system's own
// move when it offers one, else the window follows the mouse until the button is released. Presses
// elsewhere reach the page as usual.

#include <QJsonObject>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <vector>

class QWidget;

namespace palaver {

class CTitleBarDrag : public QObject
{
    Q_OBJECT
public:
    // window: the dialog that moves; view: the widget showing the page (presses on it or inside it
    // are tested).
    CTitleBarDrag(QWidget* window, QWidget* view);
    ~CTitleBarDrag() override;

    // The title bar and the parts of it that stay ordinary client area.
    void SetAreas(QRect caption, std::vector<QRect> exclusions);
    // From the page's "layout" event: {caption: {x, y, w, h}, exclude: [{x, y, w, h}, ...]}.
    void SetAreas(const QJsonObject& layout);
    // The hit test, in view coordinates: true where a press starts a move.
    bool IsCaption(QPoint viewPos) const;
    bool Dragging() const { return m_bDragging; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool IsInView(QObject* watched) const;

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_view;
    QRect m_caption;
    std::vector<QRect> m_exclusions;
    bool m_bDragging = false;
    QPoint m_pressGlobal;
    QPoint m_startPos;
};

} // namespace palaver

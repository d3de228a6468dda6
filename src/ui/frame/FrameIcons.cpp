/*
 * Paints the layout buttons' pictures from simple shapes, so no image files are needed.
 * LayoutButtonIcon asks Draw for the same picture at two sizes and joins them in one icon. Draw
 * works in units of a fixed grid and lets the painter scale them, and an unknown index yields a
 * null pixmap that becomes an empty icon.
 */
#include "FrameIcons.h"

#include "FrameCommandIds.h"

#include <QPainter>
#include <QPixmap>

namespace palaver {

using namespace frame;

namespace {

const QColor kOutline(0x3d, 0x5a, 0x80);
const QColor kPane(0x7f, 0xa7, 0xd6);

// One picture at size px (drawn on a 24-unit grid).
QPixmap Draw(int image, int px)
{
    QPixmap pixmap(px, px);
    // A new QPixmap has undefined contents, so it is cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At 48 pixels the factor is 2, and a pane 5 units wide covers 10 pixels.
    painter.scale(px / 24.0, px / 24.0);
    const QRectF window(3.5, 4.5, 17, 15);
    auto pane = [&](const QRectF& area, bool shown) {
        if (shown) {
            painter.fillRect(area, kPane);
        } else {
            painter.setPen(QPen(kOutline, 1, Qt::DashLine));
            // The inset is half the pen's width, which keeps the dashed line inside the area: a
            // pane at 4, 5 sized 5 by 14 is outlined at 4.5, 5.5 sized 4 by 13.
            painter.drawRect(area.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    };
    auto column = [&](double x) { painter.setPen(QPen(kOutline, 1)); painter.drawLine(QPointF(x, 4.5), QPointF(x, 19.5)); };
    switch (image) {
    case IMAGE_NAV_SHOWN:
    case IMAGE_NAV_HIDDEN:
        pane(QRectF(4, 5, 5, 14), image == IMAGE_NAV_SHOWN);
        column(9.5);
        break;
    case IMAGE_REPLY_SHOWN:
    case IMAGE_REPLY_HIDDEN:
        pane(QRectF(10, 14, 10, 5), image == IMAGE_REPLY_SHOWN);
        column(9.5);
        painter.setPen(QPen(kOutline, 1));
        painter.drawLine(QPointF(9.5, 13.5), QPointF(20.5, 13.5));
        break;
    case IMAGE_LAYOUT_TWO:
        pane(QRectF(4, 5, 6, 14), true);
        column(10.5);
        break;
    case IMAGE_LAYOUT_THREE:
        pane(QRectF(4, 5, 4, 14), true);
        pane(QRectF(9, 5, 4, 14), true);
        column(8.5);
        column(13.5);
        break;
    default:
        return {};
    }
    // The frame comes last so that it lies over the ends of the column lines and the panes' edges.
    painter.setPen(QPen(kOutline, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(window, 1.5, 1.5);
    return pixmap;
}

} // namespace

QIcon LayoutButtonIcon(int image)
{
    QIcon icon;
    // Qt picks the closer size, so the larger pixmap serves high-density screens.
    for (int px : {24, 48}) {
        const QPixmap pixmap = Draw(image, px);
        if (pixmap.isNull())
            return {};
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace palaver

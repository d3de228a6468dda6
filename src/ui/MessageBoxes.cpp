#include "MessageBoxes.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>

namespace palaver {

namespace {

// What a window manager's title bar takes beside the caption: its icon, buttons and margins.
constexpr int kTitleBarRoom = 160;

MessageBoxHandler& Handler()
{
    static MessageBoxHandler handler;
    return handler;
}
} // namespace

QString ProgramCaption()
{
    return QStringLiteral("Palaverhall");
}

int MessageBoxWidthForCaption(const QString& caption)
{
    QFont font = QApplication::font();
    font.setBold(true); // title bars often draw their caption bold
    return QFontMetrics(font).horizontalAdvance(caption) + kTitleBarRoom;
}

std::unique_ptr<QMessageBox> MakeMessageBox(const MessageBoxRequest& request)
{
    auto box = std::make_unique<QMessageBox>(request.icon, request.caption, request.text, request.buttons, request.parent);
    box->setTextFormat(Qt::PlainText);
    if (request.bSelectable)
        box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Wide enough for the whole caption in the title bar: a box sizes itself to its layout.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()); grid && !request.caption.isEmpty())
        grid->addItem(new QSpacerItem(MessageBoxWidthForCaption(request.caption), 0, QSizePolicy::Fixed,
                                      QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    return box;
}

QMessageBox::StandardButton ShowMessageBox(const MessageBoxRequest& request)
{
    if (Handler())
        return Handler()(request);
    return static_cast<QMessageBox::StandardButton>(MakeMessageBox(request)->exec());
}

void SetMessageBoxHandler(MessageBoxHandler handler)
{
    Handler() = std::move(handler);
}

QString ServiceNotConfiguredText()
{
    return QStringLiteral("此功能所用的服务尚未配置地址，暂时无法使用。");
}

void ShowServiceNotConfigured(QWidget* parent)
{
    ShowMessageBox({parent, ServiceNotConfiguredText(), ProgramCaption(), QMessageBox::Information, QMessageBox::Ok});
}

} // namespace palaver

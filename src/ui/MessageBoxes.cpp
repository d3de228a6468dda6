#include "MessageBoxes.h"

namespace palaver {

namespace {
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

std::unique_ptr<QMessageBox> MakeMessageBox(const MessageBoxRequest& request)
{
    auto box = std::make_unique<QMessageBox>(request.icon, request.caption, request.text, request.buttons, request.parent);
    box->setTextFormat(Qt::PlainText);
    if (request.bSelectable)
        box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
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

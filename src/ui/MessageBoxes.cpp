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

QMessageBox::StandardButton ShowMessageBox(const MessageBoxRequest& request)
{
    if (Handler())
        return Handler()(request);
    QMessageBox box(request.icon, request.caption, request.text, request.buttons, request.parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void SetMessageBoxHandler(MessageBoxHandler handler)
{
    Handler() = std::move(handler);
}

} // namespace palaver

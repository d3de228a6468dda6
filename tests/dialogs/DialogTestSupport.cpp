/*
 * Runs page scripts to completion, and records and answers message boxes, so that a dialog test
 * can read plainly from top to bottom.
 */
#include "DialogTestSupport.h"

#include "UiTestApp.h"
#include "ViewHost.h"

#include <QWebEnginePage>
#include <memory>

namespace palaver::test {

QStringList Texts(const std::vector<const char*>& items)
{
    QStringList out;
    for (const char* item : items)
        out << QString::fromUtf8(item);
    return out;
}

QVariant RunScript(CViewHost* view, const QString& script)
{
    // Shared with the callback, because after a timeout the page may still deliver a result once
    // this function has returned and its locals are gone.
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    view->Page()->runJavaScript(script, [result](const QVariant& value) {
        result->first = true;
        result->second = value;
    });
    if (!WaitFor([&] { return result->first; }, 10000))
        return {};
    return result->second;
}

BoxAnswerer::BoxAnswerer(QMessageBox::StandardButton answer)
{
    SetMessageBoxHandler([this, answer](const MessageBoxRequest& request) {
        asked.push_back(request);
        return answer;
    });
}

BoxAnswerer::~BoxAnswerer()
{
    SetMessageBoxHandler({});
}

} // namespace palaver::test

#pragma once
// Helpers of the dialog tests: scripts run in a view's page, answered message boxes.

#include "MessageBoxes.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

namespace palaver {
class CViewHost;
}

namespace palaver::test {

// UTF-8 texts as a string list.
QStringList Texts(const std::vector<const char*>& items);

// Runs a script in the view's page and waits for its result (an invalid value on timeout).
QVariant RunScript(CViewHost* view, const QString& script);

// Answers every message box with one button and keeps what was asked, while it lives.
class BoxAnswerer
{
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok);
    ~BoxAnswerer();
    BoxAnswerer(const BoxAnswerer&) = delete;
    BoxAnswerer& operator=(const BoxAnswerer&) = delete;
    std::vector<MessageBoxRequest> asked;
};

} // namespace palaver::test

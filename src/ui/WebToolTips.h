#pragma once
// Tool tips of web views, shown as plain text. The browser engine hands the tool tip of what the
// pointer rests on in a page (an element's title attribute) to the page's view as the view's tool
// tip, as the page wrote it; Qt shows a tool tip that looks like markup as rich text, pictures read
// from files included. Installed on the application, the filter answers the tool tip events of every
// web view of the program (and of the widget the engine draws a page in) itself, with the text
// escaped: whatever title a page, an offline page or one of the program's own views carries shows
// as its characters, and no file is opened for it.

#include <QObject>

namespace palaver {

class CWebToolTips : public QObject
{
public:
    // Filters the application's events while it lives.
    CWebToolTips();
    ~CWebToolTips() override;
    CWebToolTips(const CWebToolTips&) = delete;
    CWebToolTips& operator=(const CWebToolTips&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace palaver

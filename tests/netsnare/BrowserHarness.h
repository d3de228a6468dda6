#pragma once
// Test helpers around a real browser page: load a page, wait on conditions with a deadline, read
// values from the page by script, and small HTTP reads of the loopback origin's counters.

#include <QString>
#include <QVariant>
#include <chrono>
#include <functional>
#include <string>

class QWebEnginePage;

namespace palaver::test {

// Runs the event loop until done() holds or the deadline passes; returns done().
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(20));
// Loads url and waits for loadFinished; true when the load succeeded.
bool LoadPage(QWebEnginePage& page, const QString& url);
// Runs script and waits for its result.
QVariant RunScript(QWebEnginePage& page, const QString& script);
// Waits until every <img> of the page is complete; returns the naturalWidth of img#i<n> in order
// (0 for a picture that did not load).
std::vector<int> NaturalWidths(QWebEnginePage& page, int count);
// GET of a loopback address; the body, or "" on failure.
std::string HttpGetText(const std::string& url);
// A PNG of the given size.
std::string MakePng(int width, int height);

} // namespace palaver::test

#pragma once
// Keeps the load of a web page in a browser tab within a forum page's time. The browser engine
// itself waits for ever on a server that stalls after its headers, or keeps inflating a compressed
// answer that never ends, and the tab stays blank. A page's document that has not been read within
// the limits (no sign of progress for kStallLimit, or not read at all within kDocumentLimit of the
// load's start) is stopped, and the tab is given the program's failure page, as a topic's would be;
// so is a document that came empty (as a topic's empty answer is).
// Once the document is read, the page's pictures may take the time pictures take.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QVariantList>

#include <chrono>
#include <functional>

class QWebEnginePage;

namespace palaver {

// What the watch decides from what it has seen of one load.
class CPageLoadClock
{
public:
    static constexpr std::chrono::milliseconds kStallLimit{15000};
    static constexpr std::chrono::milliseconds kDocumentLimit{60000};

    // A load of a web page starts at now.
    void Start(std::chrono::milliseconds now);
    // The load showed progress (more of it arrived) at now.
    void Progress(std::chrono::milliseconds now);
    // The document has been read, or the load ended: nothing more to watch.
    void Stop() { m_bRunning = false; }
    bool Running() const { return m_bRunning; }
    // True when the load has overrun its limits at now.
    bool Overrun(std::chrono::milliseconds now) const;

private:
    bool m_bRunning = false;
    std::chrono::milliseconds m_start{0};
    std::chrono::milliseconds m_lastProgress{0};
};

class CPageLoadWatch : public QObject
{
public:
    enum class Failure
    {
        TooSlow, // the document did not come within the limits
        Empty,   // the document came and holds nothing at all (no element, no text)
    };
    // failed is called (once per load) with the address the page was loading and what became of it.
    CPageLoadWatch(QWebEnginePage* page, std::function<void(const QUrl&, Failure)> failed);

private:
    void OnLoadStarted();
    void OnProgress(int percent);
    void Check();
    // What the page answered of its document ([readyState, address, empty]) during load number load.
    void OnState(quint64 load, const QVariantList& state);
    std::chrono::milliseconds Now() const { return std::chrono::milliseconds(m_clock.elapsed()); }

    QWebEnginePage* m_page;
    std::function<void(const QUrl&, Failure)> m_failed;
    CPageLoadClock m_load;
    QElapsedTimer m_clock;
    QTimer m_check;
    int m_nPercent = -1;
    quint64 m_nLoad = 0; // counts the loads, so an answer about an earlier one is not taken
};

} // namespace palaver

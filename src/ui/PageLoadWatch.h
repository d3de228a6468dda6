#pragma once
// Keeps the load of a web page in a browser tab from waiting for ever, and lets a slow page that is
// still coming take its time. The browser engine itself waits for ever on a server that stalls after
// its headers, or keeps inflating a compressed answer that never ends, and the tab stays blank.
//
// A load is judged by what arrives of its document: the page's document growing (its elements and
// characters, counted by a script while it loads) or the load's percentage moving are progress, as
// a browser engine shows no count of the bytes of a page. While progress comes, there is no limit in
// all. A load that shows none for kSilenceLimit is stopped: what arrived of its document stays on
// screen (the view says why the page is not whole); a load that brought nothing gets the program's
// failure page, as a topic's would. A document that came whole and holds nothing at all (no element
// of its own, no character), and still holds nothing kEmptyGrace after (its scripts had their chance),
// is an empty answer. Once the document is read, the page's pictures may take the time pictures take.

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
    static constexpr std::chrono::milliseconds kSilenceLimit{15000};

    // A load of a web page starts at now.
    void Start(std::chrono::milliseconds now);
    // The load showed progress (more of it arrived) at now.
    void Progress(std::chrono::milliseconds now);
    // The document has been read, or the load ended: nothing more to watch.
    void Stop() { m_bRunning = false; }
    bool Running() const { return m_bRunning; }
    // True when the load has shown no progress for the silence limit at now.
    bool Silent(std::chrono::milliseconds now) const;

private:
    bool m_bRunning = false;
    std::chrono::milliseconds m_lastProgress{0};
};

class CPageLoadWatch : public QObject
{
public:
    static constexpr std::chrono::milliseconds kEmptyGrace{2000};

    enum class Ending
    {
        TooSlow, // nothing of the document came within the limits
        Stalled, // part of the document came, then nothing more: the load was stopped with it shown
        Empty,   // the document came and holds nothing at all (no element, no text)
    };
    // ended is called (once per load, at most) with the address the page was loading and how it ended.
    CPageLoadWatch(QWebEnginePage* page, std::function<void(const QUrl&, Ending)> ended);

private:
    enum class Phase
    {
        Idle,     // nothing to watch
        Arriving, // the document is coming: watched for silence
        Settling, // the document is read and held nothing: watched for kEmptyGrace
    };
    // What a script answered of the document: [readyState, address, size, empty].
    struct DocumentState
    {
        bool bLoading = true;
        qint64 nSize = 0;
        bool bEmpty = true;
    };

    void OnLoadStarted();
    void OnProgress(int percent);
    void Check();
    void OnState(quint64 load, const QVariantList& state);
    void Arrived(const DocumentState& state);
    void Settled(const DocumentState& state);
    void End(Ending ending);
    void Finish();
    std::chrono::milliseconds Now() const { return std::chrono::milliseconds(m_clock.elapsed()); }

    QWebEnginePage* m_page;
    std::function<void(const QUrl&, Ending)> m_ended;
    Phase m_phase = Phase::Idle;
    CPageLoadClock m_load;
    QElapsedTimer m_clock;
    QTimer m_check;
    int m_nPercent = -1;
    qint64 m_nSize = -1;      // the size of the load's document last seen; -1 before it is seen
    bool m_bHolds = false;    // the load's document held something when last seen
    std::chrono::milliseconds m_settleStart{0};
    quint64 m_nLoad = 0; // counts the loads, so an answer about an earlier one is not taken
};

} // namespace palaver

// What a page's title attributes carry, met with the real pointer: the tool tip of a topic row whose
// title reads as markup, and of an element of a web page in a tab, shows the text as it is; no
// picture is read for it from a file, a named pipe does not hold the program up.
#include "JourneySteps.h"
#include "ProgramRun.h"
#include "UiTestApp.h"

#include "BrowserView.h"
#include "HTMLTopicView.h"
#include "MainFrame.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <json/json.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace palaver {
namespace {

using test::JourneyHome;
using test::kJourneyWaitMs;
using test::ProgramRun;
using test::WaitFor;

// Notes whether anything opens a named pipe to read from it, and lets such a reader go on (one byte
// written, the pipe closed), so that a program held up on it is not held for ever.
class PipeWatch
{
public:
    explicit PipeWatch(std::string path) : m_path(std::move(path))
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                // Opening to write without waiting succeeds only while someone has it open to read.
                const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    m_opened = true;
                    [[maybe_unused]] const ssize_t n = ::write(fd, "x", 1);
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~PipeWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    bool Opened() const { return m_opened; }

private:
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_opened{false};
    std::thread m_thread;
};

// Notes whether a file is opened.
class OpenWatch
{
public:
    explicit OpenWatch(const std::string& path) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watching = ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_ACCESS) >= 0;
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Watching() const { return m_watching; }
    bool Opened() const
    {
        char events[4096];
        return ::read(m_fd, events, sizeof events) > 0;
    }

private:
    int m_fd;
    bool m_watching = false;
};

// The characters a tool tip shows.
QString ShownText(const QString& tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    return QTextDocumentFragment::fromHtml(tip).toPlainText().replace(QChar(0xA0), QLatin1Char(' '));
}

// Rests the real pointer on the middle of a box of the view's page (CSS pixels) until the tool tip
// that shows there shows expected (within waitMs); the last tip shown ("" when none).
QString RestPointerOn(QWebEngineView* view, const QRectF& box, const QString& expected, int waitMs = 30000)
{
    // Tool tips show in the window the user works in.
    view->window()->activateWindow();
    if (!QTest::qWaitForWindowActive(view->window(), 10000))
        return QStringLiteral("<the window is not active>");
    QWidget* surface = view->focusProxy() ? view->focusProxy() : view;
    const QPoint at = surface->mapFrom(view, (box.center() * view->page()->zoomFactor()).toPoint());
    QString last;
    QElapsedTimer clock;
    clock.start();
    for (int nudge = 0; clock.elapsed() < waitMs; ++nudge) {
        // The engine learns of the tip from the pointer's move; the tip shows once the pointer rests.
        QTest::mouseMove(surface, at + QPoint(nudge % 3, 0));
        if (WaitFor([&] {
                if (QToolTip::isVisible())
                    last = QToolTip::text();
                return QToolTip::isVisible() && ShownText(last) == expected;
            }, 1500))
            return last;
    }
    return last;
}

// The box of an element of a page, [left, top, width, height] from a script; empty when none.
QRectF BoxOf(const QVariant& answer)
{
    const QVariantList box = answer.toList();
    if (box.size() != 4)
        return {};
    return {box[0].toDouble(), box[1].toDouble(), box[2].toDouble(), box[3].toDouble()};
}

struct HostileTitle
{
    const char* name;
    QString text; // the title as the page holds it
};

class PageTipJourney : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string fifo = (home.Path() / "pipe").string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::string picture = (home.Path() / "picture.png").string();
        QImage image(40, 40, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(QString::fromStdString(picture)));
        m_pipe = std::make_unique<PipeWatch>(fifo);
        m_picture = std::make_unique<OpenWatch>(picture);
        ASSERT_TRUE(m_picture->Watching());
        titles = {
            {"a picture from a named pipe", QStringLiteral("<img src=%1>").arg(QString::fromStdString(fifo))},
            {"a picture from a local file", QStringLiteral("<img src=\"%1\"> local").arg(QString::fromStdString(picture))},
            {"markup", QStringLiteral("<b>bold</b> <font size=7>big</font> &amp;")},
        };
    }

    // The pointer rests on each title's element in the view (its box in the page from boxOf): the
    // tool tip shows the title's characters; neither the pipe nor the picture is opened, and the page
    // still answers (answer runs a script in it).
    void ExpectPlainTips(QWebEngineView* view, const std::function<QRectF(size_t)>& boxOf,
                         const std::function<QVariant(const QString&)>& answer)
    {
        for (size_t i = 0; i < titles.size(); ++i) {
            SCOPED_TRACE(titles[i].name);
            const QRectF box = boxOf(i);
            ASSERT_FALSE(box.isEmpty());
            const QString tip = RestPointerOn(view, box, titles[i].text);
            EXPECT_EQ(ShownText(tip).toStdString(), titles[i].text.toStdString()) << "the tip: " << tip.toStdString();
        }
        EXPECT_FALSE(m_pipe->Opened()) << "the named pipe was opened for a tool tip";
        EXPECT_FALSE(m_picture->Opened()) << "the picture was read for a tool tip";
        EXPECT_EQ(answer(QStringLiteral("6*7")).toInt(), 42) << "the program does not answer";
    }

    JourneyHome home;
    std::vector<HostileTitle> titles;

private:
    std::unique_ptr<PipeWatch> m_pipe;
    std::unique_ptr<OpenWatch> m_picture;
};

// A site's list page whose rows' titles, escaped as a forum escapes them, read as markup once decoded:
// resting the pointer on each row shows its title's characters in the tool tip, and the program reads
// neither the pipe nor the picture and answers on.
TEST_F(PageTipJourney, ARowsTitleShowsAsItsTextInTheToolTip)
{
    std::string rows;
    for (size_t i = 0; i < titles.size(); ++i)
        rows += "<tr class=\"topic\"><td class=\"t\"><a href=\"/classic/thread-7-" + std::to_string(i + 1) + ".html\">" +
                titles[i].text.toHtmlEscaped().toStdString() + "</a></td><td class=\"a\">someone</td><td class=\"r\">3</td>"
                "<td class=\"v\">40</td><td class=\"d\">2026-12-16 9:5" + std::to_string(i) + "</td></tr>\n";
    Json::Value route;
    route["path"] = "/classic/forum-7.html";
    route["body"] = "<html><head><meta charset=\"utf-8\"><title>编程开发 - 经典论坛</title></head><body><table>\n" + rows +
                    "</table></body></html>";
    Json::Value script;
    script["routes"].append(route);
    ASSERT_TRUE(home.forum.ScriptJson(script));

    ProgramRun run(home);
    ASSERT_TRUE(test::WaitForDemoBoards(run));
    ASSERT_TRUE(run.ShowBoard(test::CodingBoard(run)));
    auto* view = run.Topics().findChild<QWebEngineView*>();
    ASSERT_NE(view, nullptr);
    ExpectPlainTips(
        view,
        [&](size_t i) {
            const QString box = QStringLiteral(
                "(function(u){var r=Array.from(document.querySelectorAll('#topic_rows tr'))"
                ".find(function(tr){return tr.cells[1].getAttribute('remote')===u;});"
                "if(!r) return []; r.scrollIntoView({block:'center'}); var b=r.cells[1].getBoundingClientRect();"
                "return [b.left,b.top,b.width,b.height];})('/classic/thread-7-%1.html')").arg(i + 1);
            QRectF cell;
            WaitFor([&] { return !(cell = BoxOf(run.Js(run.Topics(), box))).isEmpty(); }, kJourneyWaitMs);
            return cell;
        },
        [&](const QString& js) { return run.Js(run.Topics(), js); });
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

// A web page in a tab (a site's login page) whose elements carry the same titles.
TEST_F(PageTipJourney, AWebPagesTitleAttributeShowsAsItsTextInTheToolTip)
{
    std::string body = "<html><head><meta charset=\"utf-8\"><title>登录</title></head><body>";
    for (size_t i = 0; i < titles.size(); ++i)
        body += "<p id=\"tip" + std::to_string(i) + "\" title=\"" + titles[i].text.toHtmlEscaped().toStdString() +
                "\" style=\"font-size:30px;margin:20px\">悬停" + std::to_string(i) + "</p>";
    body += "<form method=\"post\"><input name=\"username\"><input name=\"password\"></form></body></html>";
    Json::Value route;
    route["path"] = "/classic/login.php";
    route["body"] = body;
    Json::Value script;
    script["routes"].append(route);
    ASSERT_TRUE(home.forum.ScriptJson(script));

    ProgramRun run(home);
    ASSERT_TRUE(test::WaitForDemoBoards(run));
    const int tab = test::OpenLoginPage(run, QStringLiteral("Classic 经典论坛"));
    ASSERT_GE(tab, 0);
    CBrowserView* browser = run.Frame().BrowserAt(tab);
    ASSERT_NE(browser, nullptr);
    ExpectPlainTips(
        browser->WebView(),
        [&](size_t i) {
            return BoxOf(run.TabJs(tab, QStringLiteral("(function(){var b=document.getElementById('tip%1')"
                                                       ".getBoundingClientRect();"
                                                       "return [b.left,b.top,Math.min(b.width,80),b.height];})()")
                                            .arg(i)));
        },
        [&](const QString& js) { return run.TabJs(tab, js); });
}

} // namespace
} // namespace palaver

// The HTML tool bar on its real view file: the rotation of its items and its links.

#include "HTMLToolBar.h"
#include "MessageBoxes.h"
#include "MessageSink.h"
#include "Messages.h"
#include "ReportInterface.h"
#include "TopicViewHarness.h"

#include <QElapsedTimer>
#include <fstream>

namespace palaver {
namespace {

namespace fs = std::filesystem;
using test::WaitFor;

// A tool bar on a view file, loaded and with its items known.
struct Strip
{
    // Turns come only from the test's own calls unless the strip keeps its own period.
    explicit Strip(const QString& file = QString::fromLatin1(CHTMLToolBar::kViewFile), bool ownPeriod = false)
        : bar(test::TestProfiles().Views(), test::TestProfiles().Roots().resourceRoot, sink, nullptr, file)
    {
        if (!ownPeriod)
            bar.SetRotationPeriod(3600 * 1000);
        bar.resize(600, 32);
        bar.show();
        loaded = bar.Load();
        ready = loaded && WaitFor([&] { return bar.IsReady() && bar.FirstIndex() >= 0; });
    }
    // The bShow attributes as the page has them, once it has drawn every patch.
    std::vector<std::string> PageShow()
    {
        WaitFor([&] {
            return test::RunScript(bar.Page(), QStringLiteral("PalaverView.lastPatch()")).toLongLong() >=
                   bar.LastPatchNumber();
        });
        std::vector<std::string> show;
        for (const QJsonValue& v :
             test::ScriptJson(bar.Page(),
                              QStringLiteral("Array.from(document.getElementById('first').parentElement."
                                             "children).map(e=>e.getAttribute('bShow'))"))
                 .toArray())
            show.push_back(test::Str(v));
        return show;
    }
    void Click(const QString& selector)
    {
        test::RunScript(bar.Page(), QStringLiteral("document.querySelector('%1').click()").arg(selector));
        // Every event sent before the probe has been handled once the probe's answer is back.
        bool probed = false;
        auto c = QObject::connect(&bar, &CViewHost::viewEvent, [&](const QString& name, const QJsonObject&) {
            probed = probed || name == QLatin1String("probe");
        });
        test::RunScript(bar.Page(), QStringLiteral("PalaverView.emit('probe', {})"));
        WaitFor([&] { return probed; });
        QObject::disconnect(c);
    }

    RecordingSink sink;
    CHTMLToolBar bar;
    bool loaded = false;
    bool ready = false;
};

// A strip file of the test's own, in the staged resource folder the views are served from.
class StripFile
{
public:
    StripFile(const std::string& name, const std::string& items)
        : m_path(fs::path(PALAVER_STAGE_DIR) / "resource/toolbar" / name)
    {
        std::ofstream(m_path)
            << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script src=\"../view-host.js\">"
               "</script><style>[bShow=no]{display:none}</style></head><body><div id=\"strip\">"
            << items << "</div><script>" << ShippedScript() << "</script></body></html>";
    }
    ~StripFile() { fs::remove(m_path); }
    QString Name() const
    {
        return QStringLiteral("toolbar/") + QString::fromStdString(m_path.filename().string());
    }

private:
    // The shipped strip's script, so the test strips behave as the shipped one.
    static std::string ShippedScript()
    {
        std::ifstream in(fs::path(PALAVER_STAGE_DIR) / "resource/toolbar/htmltool.htm");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t start = text.rfind("<script>");
        const size_t end = text.rfind("</script>");
        return start == std::string::npos ? std::string() : text.substr(start + 8, end - start - 8);
    }
    fs::path m_path;
};

TEST(HtmlToolBar, TheShippedStripShowsOneItemAtATimeInTurn)
{
    Strip s;
    ASSERT_TRUE(s.ready);
    EXPECT_TRUE(s.bar.RotationRunning());
    EXPECT_EQ(s.bar.FirstIndex(), 0);
    EXPECT_EQ(s.bar.LastIndex(), 2);
    EXPECT_EQ(s.PageShow(), (std::vector<std::string>{"yes", "no", "no"}));
    const std::vector<std::vector<std::string>> turns = {
        {"no", "yes", "no"}, {"no", "no", "yes"}, {"yes", "no", "no"}, {"no", "yes", "no"}};
    for (const auto& expected : turns) {
        s.bar.OnTimer();
        EXPECT_EQ(s.bar.ItemShow(), expected);
        EXPECT_EQ(s.PageShow(), expected);
    }
}

TEST(HtmlToolBar, TheStripTurnsEveryTwoSecondsByItself)
{
    Strip s(QString::fromLatin1(CHTMLToolBar::kViewFile), true);
    ASSERT_TRUE(s.ready);
    EXPECT_EQ(s.bar.RotationPeriod(), 2000);
    // Three turns in a row, each to the next item, about 2 seconds apart.
    QElapsedTimer clock;
    int current = s.bar.CurrentIndex();
    ASSERT_TRUE(WaitFor([&] { return s.bar.CurrentIndex() != current; }, 6000));
    for (int turn = 0; turn < 2; ++turn) {
        current = s.bar.CurrentIndex();
        clock.start();
        ASSERT_TRUE(WaitFor([&] { return s.bar.CurrentIndex() != current; }, 6000));
        EXPECT_GE(clock.elapsed(), 1500);
        EXPECT_LE(clock.elapsed(), 3500);
        EXPECT_EQ(s.bar.CurrentIndex(), (current + 1) % 3);
    }
    EXPECT_EQ(s.PageShow(), s.bar.ItemShow());
}

TEST(HtmlToolBar, AnItemAfterLastEndsTheRotationAndAHiddenCurrentItemStopsIt)
{
    {
        // The items run from "first" to the parent's last child, which is not "last": once that one
        // was hidden, nothing follows.
        StripFile file("test-tail.htm",
                       "<div id=\"last\" bShow=\"no\">L</div><div id=\"first\" bShow=\"yes\">F</div>"
                       "<div bShow=\"no\">T</div>");
        Strip s(file.Name());
        ASSERT_TRUE(s.ready);
        s.bar.OnTimer();
        EXPECT_EQ(s.PageShow(), (std::vector<std::string>{"no", "no", "yes"}));
        s.bar.OnTimer();
        EXPECT_EQ(s.PageShow(), (std::vector<std::string>{"no", "no", "no"}));
        s.bar.OnTimer();
        EXPECT_EQ(s.PageShow(), (std::vector<std::string>{"no", "no", "no"}));
    }
    {
        StripFile file("test-hidden.htm", "<div id=\"first\" bShow=\"no\">F</div><div bShow=\"yes\">M</div>"
                                          "<div id=\"last\" bShow=\"no\">L</div>");
        Strip s(file.Name());
        ASSERT_TRUE(s.ready);
        s.bar.OnTimer();
        s.bar.OnTimer();
        EXPECT_EQ(s.PageShow(), (std::vector<std::string>{"no", "yes", "no"}))
            << "\"first\" is not shown: no turn";
    }
}

TEST(HtmlToolBar, AButtonWithALinkOpensItInATab)
{
    ReportInterface().Reset();
    StripFile file(
        "test-links.htm",
        "<div id=\"first\" bShow=\"yes\"><button id=\"go\" href=\"http://127.0.0.1:9/x?a=1&amp;b=2\">"
        "go</button><button id=\"plain\">plain</button>"
        "<a id=\"anchor\" href=\"http://127.0.0.1:9/away\">away</a></div>"
        "<div id=\"last\" bShow=\"no\">L</div>");
    Strip s(file.Name());
    ASSERT_TRUE(s.ready);
    const QUrl page = s.bar.Page()->url();

    s.Click(QStringLiteral("#plain"));
    s.Click(QStringLiteral("#anchor"));
    EXPECT_EQ(s.sink.Count(), 0u);
    EXPECT_EQ(ReportInterface().ModuleCount(30), 0);
    EXPECT_EQ(s.bar.Page()->url(), page) << "the strip never navigates";

    s.Click(QStringLiteral("#go"));
    std::vector<Message> sent = s.sink.TakeAll();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, WM_OPEN_URL);
    ASSERT_NE(sent[0].Payload<std::string>(), nullptr);
    EXPECT_EQ(*sent[0].Payload<std::string>(), "http://127.0.0.1:9/x?a=1&b=2");
    EXPECT_EQ(ReportInterface().ModuleCount(30), 1);

    // The shipped strip's button opens the start page.
    Strip shipped;
    ASSERT_TRUE(shipped.ready);
    shipped.Click(QStringLiteral("#first button"));
    sent = shipped.sink.TakeAll();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(*sent[0].Payload<std::string>(), "palaver://resource/hello_Zenda.mht");
}

TEST(HtmlToolBar, AMissingStripFileShowsTheFailureBoxAndNothingTurns)
{
    std::vector<MessageBoxRequest> boxes;
    SetMessageBoxHandler([&](const MessageBoxRequest& r) {
        boxes.push_back(r);
        return QMessageBox::Ok;
    });
    Strip s(QStringLiteral("toolbar/absent.htm"));
    SetMessageBoxHandler({});
    EXPECT_FALSE(s.loaded);
    EXPECT_FALSE(s.bar.RotationRunning());
    s.bar.OnTimer();
    EXPECT_TRUE(s.bar.ItemShow().empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("打开布局文件失败!"));
}

} // namespace
} // namespace palaver

#pragma once
// A topic list view on its real view file, over a fixture data.db, its own settings and cache, a
// recording sink and a table of boards; helpers to run script in its page and to wait for it.

#include "CacheFiles.h"
#include "HTMLTopicView.h"
#include "MessageSink.h"
#include "ReportInterface.h"
#include "TopicFixture.h"
#include "UiTestApp.h"
#include "WebProfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>
#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace palaver::test {

class BoardTable : public ITopicBoardDirectory
{
public:
    std::optional<TopicBoardFacts> FindBoard(int nBoardId) const override
    {
        const auto it = boards.find(nBoardId);
        if (it == boards.end())
            return std::nullopt;
        return it->second;
    }
    std::map<int, TopicBoardFacts> boards;
};

using test::RunScript;

// The JSON text a script gives, parsed.
inline QJsonValue ScriptJson(QWebEnginePage* page, const QString& script)
{
    const QString text = RunScript(page, QStringLiteral("JSON.stringify(%1)").arg(script)).toString();
    return QJsonDocument::fromJson(
               QStringLiteral("{\"v\":%1}").arg(text.isEmpty() ? QStringLiteral("null") : text).toUtf8())
        .object()
        .value(QStringLiteral("v"));
}

inline std::string Str(const QJsonValue& value)
{
    return value.toString().toStdString();
}

class TopicViewHarness
{
public:
    TopicViewHarness()
    {
        EXPECT_TRUE(data.ok) << data.error;
        SetCacheSettingsStore(&data.settings);
        ReportInterface().Reset();
        g_strCurrentBoardName = "Board One";
        g_nDownloadingBoardId = 0;
        boards.boards[1] = TopicBoardFacts{false, "Board One", nullptr, nullptr};
        boards.boards[2] = TopicBoardFacts{true, "Board Two", nullptr, nullptr};
        view = std::make_unique<CHTMLTopicView>(TestProfiles().Views(), TestProfiles().Roots().resourceRoot,
                                                sink,
                                                TopicViewOptions{&data.db, nullptr, &data.settings, &boards});
        QObject::connect(view.get(), &CViewHost::viewEvent, [this](const QString& name, const QJsonObject&) {
            if (name == QLatin1String("probe"))
                ++probes;
        });
        view->resize(900, 600);
        view->show();
        loaded = view->Load();
        EXPECT_TRUE(loaded);
        EXPECT_TRUE(WaitFor([&] { return view->IsReady(); }));
    }
    ~TopicViewHarness()
    {
        view.reset();
        SetCacheSettingsStore(nullptr);
    }

    QWebEnginePage* Page() const { return view->Page(); }
    QVariant Js(const QString& script) { return RunScript(Page(), script); }
    std::string JsStr(const QString& script) { return Js(script).toString().toStdString(); }
    QJsonValue JsJson(const QString& script) { return ScriptJson(Page(), script); }

    // True once no list is loading and the page has drawn every patch sent so far.
    bool Settle()
    {
        return WaitFor([&] {
            return !view->IsListLoading() &&
                   Js(QStringLiteral("PalaverView.lastPatch()")).toLongLong() >= view->LastPatchNumber();
        });
    }
    // True once every event the page sent before now has been handled.
    bool Drain()
    {
        const int before = probes;
        Js(QStringLiteral("PalaverView.emit('probe', {})"));
        return WaitFor([&] { return probes > before; });
    }

    bool Show(int board)
    {
        view->SetBoard(board, boards.boards.count(board) && boards.boards[board].bPreload);
        return view->ShowBoard() && Settle();
    }

    // The rows as the page shows them: address, type, read mark and the cells' text.
    std::vector<std::string> PageUrls()
    {
        std::vector<std::string> urls;
        for (const QJsonValue& v :
             JsJson(QStringLiteral("Array.from(document.querySelectorAll('#topic_list tr.body')).map(r => "
                                   "r.cells[1].getAttribute('remote'))"))
                 .toArray())
            urls.push_back(Str(v));
        return urls;
    }
    std::vector<std::string> ModelUrls() const
    {
        std::vector<std::string> urls;
        for (const TopicRow& row : view->Rows().Rows())
            urls.push_back(row.strRemote);
        return urls;
    }
    // An attribute of a row element ("type"), of its cell n ("1:local"), as the page has it.
    std::string RowAttr(const std::string& url, const std::string& what)
    {
        const size_t colon = what.find(':');
        const QString element =
            colon == std::string::npos
                ? QStringLiteral("r")
                : QStringLiteral("r.cells[%1]").arg(QString::fromStdString(what.substr(0, colon)));
        const QString attr =
            QString::fromStdString(colon == std::string::npos ? what : what.substr(colon + 1));
        return Str(JsJson(
            QStringLiteral("(function(){var r=Array.from(document.querySelectorAll('#topic_list tr.body'))"
                           ".find(r=>r.cells[1].getAttribute('remote')==='%1');"
                           "return r ? %2.getAttribute('%3') : '<no row>';})()")
                .arg(QString::fromStdString(url), element, attr)));
    }

    // Presses and releases a mouse button on a row's title cell (button 0 main, 2 secondary), as the
    // page's own listeners see it; the main button also clicks.
    void PressRow(const std::string& url, int button = 0, bool control = false, bool shift = false)
    {
        Js(QStringLiteral(
               "(function(){var r=Array.from(document.querySelectorAll('#topic_list tr.body'))"
               ".find(r=>r.cells[1].getAttribute('remote')==='%1'); if(!r) return;"
               "var o={bubbles:true,cancelable:true,button:%2,ctrlKey:%3,shiftKey:%4,clientX:20,clientY:60};"
               "var c=r.cells[1]; c.dispatchEvent(new MouseEvent('mousedown',o));"
               "c.dispatchEvent(new MouseEvent('mouseup',o));"
               "if(%2===0) c.dispatchEvent(new MouseEvent('click',o));"
               "if(%2===2) c.dispatchEvent(new MouseEvent('contextmenu',o));})()")
               .arg(QString::fromStdString(url))
               .arg(button)
               .arg(control ? QStringLiteral("true") : QStringLiteral("false"))
               .arg(shift ? QStringLiteral("true") : QStringLiteral("false")));
        Drain();
    }
    void ClickId(const QString& id)
    {
        Js(QStringLiteral("document.getElementById('%1').click()").arg(id));
        Drain();
    }
    // Chooses an item of the row menu opened on url (the secondary button first checks the row).
    void MenuItem(const std::string& url, const QString& selector)
    {
        PressRow(url, 2);
        WaitFor([&] {
            return Js(QStringLiteral("document.getElementById('topic_menu').style.display")).toString() ==
                   QLatin1String("block");
        });
        Js(QStringLiteral("document.querySelector('#topic_menu %1').click()").arg(selector));
        Drain();
    }
    // Checks these rows (none checked before), as control-clicks would.
    void CheckRows(const std::vector<std::string>& urls)
    {
        for (const std::string& url : urls)
            PressRow(url, 0, true);
    }

    std::vector<Message> Take() { return sink.TakeAll(); }

    TopicDatabase data;
    RecordingSink sink;
    BoardTable boards;
    std::unique_ptr<CHTMLTopicView> view;
    bool loaded = false;
    int probes = 0;
};

} // namespace palaver::test

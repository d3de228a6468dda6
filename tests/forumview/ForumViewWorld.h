#pragma once
// The world the site tree view's page tests run in: a fake forum, real files, the user's tree, a
// recording main window, and helpers that act on the view's real page.

#include "UiTestApp.h"

#include "FakeForum.h"
#include "FileUtil.h"
#include "ForumTestSupport.h"
#include "HtmlForumView.h"
#include "MessageBoxes.h"
#include "MessageSink.h"
#include "Messages.h"
#include "WebProfiles.h"

#include <QVariant>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace palaver::test {

// What the view sent to the main window.
struct SentMessage
{
    uint32_t id = 0;
    intptr_t wParam = 0;
    intptr_t lParam = 0;
    std::string text;
    std::optional<TopicSummaryRequest> summary;
};

class SentLog
{
public:
    explicit SentLog(RecordingSink& sink)
    {
        sink.SetSendHandler([this](Message& msg) -> intptr_t {
            SentMessage sent{msg.id, msg.wParam, msg.lParam, {}, {}};
            if (const std::string* text = msg.Payload<std::string>())
                sent.text = *text;
            if (const TopicSummaryRequest* summary = msg.Payload<TopicSummaryRequest>())
                sent.summary = *summary;
            std::lock_guard lock(m_mutex);
            m_sent.push_back(std::move(sent));
            return 0;
        });
    }
    std::vector<SentMessage> Of(uint32_t id) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<SentMessage> out;
        for (const auto& sent : m_sent)
            if (sent.id == id)
                out.push_back(sent);
        return out;
    }
    size_t CountOf(uint32_t id) const { return Of(id).size(); }
    bool WaitFor(uint32_t id, size_t count) const
    {
        return test::WaitFor([&] { return CountOf(id) >= count; });
    }

private:
    mutable std::mutex m_mutex;
    std::vector<SentMessage> m_sent;
};

// Answers every message box and remembers its text, caption and icon.
struct BoxAnswerer
{
    BoxAnswerer()
    {
        SetMessageBoxHandler([this](const MessageBoxRequest& request) {
            texts.push_back(request.text.toStdString());
            captions.push_back(request.caption.toStdString());
            icons.push_back(request.icon);
            return QMessageBox::Ok;
        });
    }
    ~BoxAnswerer() { SetMessageBoxHandler({}); }
    std::vector<std::string> texts;
    std::vector<std::string> captions;
    std::vector<QMessageBox::Icon> icons;
};

// The fixture's sites: S (site 1, logged in, a group G with a nested group H) and Single (site 3).
std::string FixtureSites(int port);

inline constexpr const char* kFixtureLinks =
    "<options type=\"node\" name=\"常用\"><caption>常用</caption>\n"
    "  <option type=\"leaf\" value=\"www.example.org\">Bare</option>\n"
    "  <option type=\"leaf\" value=\"http://a.example/x\">Full</option>\n"
    "  <option type=\"leaf\" value=\"https://b.example/\">Secure</option>\n"
    "</options>\n";

// A fake forum, real files, the user's tree and a recording main window.
struct ViewWorld
{
    ViewWorld() : files(forum.Port())
    {
        SetMainWindowSink(sink);
        treeFile = std::filesystem::path(files.home.Path()) / "resource" / "forum_view.htm";
        WriteTree(test::TreeFileText(FixtureSites(forum.Port()), kFixtureLinks));
        logins.loginPages = {{SiteUrl(1), SiteUrl(1) + "/login.php"}};
    }
    ~ViewWorld() { SetMainWindowSink(nullptr); }

    std::string SiteUrl(int bbs_id) const
    {
        static const char* const kPaths[] = {"", "/classic", "/modern", "/single"};
        return "http://127.0.0.1:" + std::to_string(forum.Port()) + kPaths[bbs_id];
    }
    void WriteTree(const std::string& text) { ASSERT_TRUE(WriteFileAtomic(treeFile, text, 0644, true)); }
    void ExecData(const std::string& sql)
    {
        auto data = test::ForumFiles::Open(files.dataPath);
        ASSERT_TRUE(data && data->ExecDML(sql)) << sql;
    }

    ForumViewOptions Options()
    {
        ForumViewOptions options;
        options.resourceRoot = std::filesystem::path(PALAVER_STAGE_DIR) / "resource";
        options.treeFile = treeFile;
        options.engine = files.EngineOptions();
        options.pSettings = files.settings.get();
        options.logins = logins;
        options.schedulerStartDelay = std::chrono::milliseconds(10);
        options.updateCheck.reset();
        options.onViewDestroyed = [this] { ++destroyedCalls; };
        return options;
    }

    std::unique_ptr<CHtmlForumView> MakeView(std::function<void(ForumViewOptions&)> tweak = {})
    {
        ForumViewOptions options = Options();
        if (tweak)
            tweak(options);
        auto view = std::make_unique<CHtmlForumView>(test::TestProfiles().Views(), sink, std::move(options));
        view->resize(320, 700);
        view->show();
        return view;
    }

    test::FakeForum forum;
    test::ForumFiles files;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    SentLog sent{*sink};
    std::filesystem::path treeFile;
    SiteLoginTable logins;
    std::atomic<int> destroyedCalls{0};
};

// The view's page has rendered every patch.
bool WaitShown(const CHtmlForumView& view);
// Runs script in the view's page and waits for its value.
QVariant RunJs(CViewHost& view, const QString& script);
// A JavaScript expression for the element of a node handle.
QString NodeExpr(intptr_t hNode);
// Dispatches a mouse event of type on the element a JavaScript expression gives.
void Dispatch(CViewHost& view, const QString& element, const char* type);
const ForumNode* FindBoardNode(const ForumNode& from, const std::string& boardId);
// The handle of the board node with the id; 0 when there is none.
intptr_t Handle(const CHtmlForumView& view, const std::string& boardId);
const ForumNode* ChildByText(const ForumNode& parent, const std::string& text);

} // namespace palaver::test

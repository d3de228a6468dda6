#pragma once
// CHtmlReplyView: the reply pane below the browser tabs (resource/reply_view.htm).
//
// The user writes a reply to the topic of the active tab: a text box of at most kMaxReplyLength
// characters with a live counter, a verification-code field with its picture, a menu of reply
// templates, a menu of the replies sent last, "reply" and "close". Sending hands the text and the
// code to the main window (WM_REPLY_POST with a ReplyPostText, sent through its MessageSink), which
// builds the request for the reply thread. Templates and history live in the settings store; the
// pane keeps no copy of them and shows them only as text.
//
// The verification picture is fetched by the reply thread's picture thread when the code field gets
// the focus; the pane shows "无" until it arrives and when there is none. The picture file stays in
// the reply thread's user-only folder and is removed when a newer one replaces it and when the pane
// is destroyed.

#include "UiTarget.h"
#include "ViewHost.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace palaver {

class CReplyThread;
class MessageSink;
class SettingsStore;

class CHtmlReplyView : public CViewHost
{
    Q_OBJECT
public:
    static constexpr int kMaxReplyLength = 2000;
    static constexpr int kMenuTextLength = 50;

    // sink: the main window's; settings: where templates and history live; pReplyThread: the thread
    // that fetches verification pictures, or null for CReplyThread::GetInstance(). The history is read
    // from reply.xml here and both menus are built; Load() shows the view file.
    CHtmlReplyView(QWebEngineProfile* profile, std::filesystem::path resourceRoot, MessageSink& sink,
                   SettingsStore& settings, CReplyThread* pReplyThread = nullptr, QWidget* parent = nullptr);
    ~CHtmlReplyView() override;

    // Sends the text and code the page holds now (the main window's Ctrl+Enter and Alt+S, and the
    // "reply" button): saved to the history first, then WM_REPLY_POST. Nothing is sent while the text
    // is longer than kMaxReplyLength (the counter, which says why, is flashed) or while the main
    // window is still handling the previous send.
    void SendReply();
    // Rebuilds the menus from the settings store (the main window calls the first on
    // WM_REPLY_TEMPLATES_CHANGED).
    void RebuildTemplateMenu();
    void RebuildHistoryMenu();
    // Recounts the text: the counter text and the state of "reply".
    void UpdateCounter();
    // Asks the reply thread for a new verification picture of the current topic (g_pCurrentPage).
    void FetchCheckCodePicture();
    // The main window disables "reply" while it handles WM_REPLY_POST and enables it afterwards.
    void SetReplyBusy(bool busy);
    // Replaces the text of the box (the main window may clear it after a reply went through).
    void SetReplyText(const std::string& text);

    std::string ReplyText() const { return m_strText; }
    std::string CheckCode() const { return m_strCode; }
    // The verification picture now shown; empty when none.
    std::filesystem::path CheckCodeFile() const { return strCheckCodeFile; }
    // Counter text for n characters: "您只能输入 2000 个字符,已输入 n 个字符", and past the limit
    // why nothing can be sent: ",超出 k 个字符,请删减后再回复".
    static QString CounterText(int n);
    // A menu entry: the text, or its first kMenuTextLength characters and "..." when longer.
    static QString MenuText(const std::string& text);
    // Characters of a text as the counter counts them.
    static int TextLength(const std::string& text);

signals:
    // A command for the main window: ID_CMD_CLOSE_TAB with this pane as source hides the pane.
    void command(int id, int high, QObject* source);

private:
    struct PictureAnswer;
    void OnViewEvent(const QString& name, const QJsonObject& state);
    void OnMenuItem(const QJsonObject& state);
    bool SendReplyWith(const std::string& text, const std::string& code);
    // A text the page reported (typed or pasted): kept, echoed to the model, recounted.
    void TextFromPage(const std::string& text);
    void PutText(const std::string& text);
    void ShowCheckCodePicture(uint64_t serial, PictureAnswer& answer);
    void ShowNoPicture();
    void UpdateReplyState();

    MessageSink& m_sink;
    SettingsStore& m_settings;
    CReplyThread* m_pReplyThread;
    CUiTarget m_uiTarget;
    std::string m_strText;
    std::string m_strCode;
    qint64 m_nTextSerial = 0;    // programmatic changes of the text box, counted
    qint64 m_nRefusedSends = 0;  // sends refused for a text past the limit
    uint64_t m_nPictureSerial = 0; // the newest picture request; older answers are dropped
    bool m_bTooLong = false;
    bool m_bBusy = false;
    std::filesystem::path strCheckCodeFile;
};

} // namespace palaver

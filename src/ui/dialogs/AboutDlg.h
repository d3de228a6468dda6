#pragma once
// The about box: a frameless modal dialog holding the view resource/about.htm.
//
// Its buttons close it (WIN_CLOSE), start a mail to the help mailbox (BTN_MAIL, the dialog stays),
// or ask the main window to open the forum page, the comment page (BTN_BBS, BTN_COMMENT: the
// button's href) or the shipped credits page (BTN_THIRDPARTY) in a browser tab and end the dialog.
// Pages are opened with WM_OPEN_URL (payload std::string, the address or the file's full path) sent
// through the main window's sink.
//
// The mailbox and the two pages are the maker's services: shipped empty. A button whose address is
// not configured (or is no plain mailbox or web address) only says so, and the dialog stays. With
// no mail program on the desktop the mailbox is shown in a box the user can copy it from.

#include <QDialog>
#include <QJsonObject>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <string>

namespace palaver {

class CTitleBarDrag;
class CViewHost;
class CWebProfiles;
class MessageSink;

// The help mailbox, from [About] HelpMailbox of the shipped resource/about.ini; empty when unset.
std::string LoadHelpMailbox(const std::filesystem::path& resourceRoot);

struct AboutOptions
{
    // Empty: LoadHelpMailbox of the resource folder.
    std::string strHelpMailbox;
    // Opens a mailto: address with the desktop's mail program, false when there is none; empty:
    // QDesktopServices::openUrl.
    std::function<bool(const QUrl&)> openMail;
};

class CAboutDlg : public QDialog
{
    Q_OBJECT
public:
    CAboutDlg(CWebProfiles& profiles, MessageSink& mainWindow, QWidget* parent = nullptr, AboutOptions options = {});
    ~CAboutDlg() override;

    CViewHost* View() const { return m_view; }
    CTitleBarDrag* TitleBar() const { return m_titleBar; }
    const std::string& HelpMailbox() const { return m_options.strHelpMailbox; }
    // The full path of the credits page.
    std::filesystem::path CreditsPath() const;

    // A button of the page, by its id; href is the button's page address.
    void OnButton(const QString& id, const QString& href);

private:
    void OnViewEvent(const QString& name, const QJsonObject& state);
    void OpenInMainWindow(const std::string& address);

    MessageSink& m_mainWindow;
    AboutOptions m_options;
    std::filesystem::path m_resourceRoot;
    CViewHost* m_view = nullptr;         // child widget
    CTitleBarDrag* m_titleBar = nullptr; // child object
};

} // namespace palaver

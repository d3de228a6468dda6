/*
 * Shows the about page in a CViewHost and turns the page's events into actions. OnViewEvent passes
 * button presses to OnButton and layout reports to the title bar helper. OnButton checks an
 * address before using it, then starts a mail or hands the page to the main window through the
 * message sink.
 */
#include "AboutDlg.h"

#include "IniFile.h"
#include "MessageBoxes.h"
#include "MessageSink.h"
#include "Messages.h"
#include "TitleBarDrag.h"
#include "ViewHost.h"
#include "WebProfiles.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace palaver {

namespace {

// A plain address: no blanks, no query part, one "@" with text on both sides.
bool IsPlainMailbox(const std::string& text)
{
    // Both sides need at least one character, so an empty mailbox fails here just like a malformed
    // one.
    static const QRegularExpression plain(QStringLiteral("^[^\\s@?&#/:]+@[^\\s@?&#/:]+$"));
    return plain.match(QString::fromStdString(text)).hasMatch();
}

} // namespace

std::string LoadHelpMailbox(const std::filesystem::path& resourceRoot)
{
    IniFile ini;
    // A file that cannot be loaded counts as a mailbox that is not set.
    if (!ini.Load(resourceRoot / "about.ini"))
        return {};
    return ini.GetString("About", "HelpMailbox");
}

CAboutDlg::CAboutDlg(CWebProfiles& profiles, MessageSink& mainWindow, QWidget* parent, AboutOptions options)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_mainWindow(mainWindow), m_options(std::move(options)),
      m_resourceRoot(profiles.Roots().resourceRoot)
{
    // A mailbox given by the caller takes precedence over the file.
    if (m_options.strHelpMailbox.empty())
        m_options.strHelpMailbox = LoadHelpMailbox(m_resourceRoot);
    setWindowTitle(QStringLiteral("关于Palaverhall"));
    resize(420, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new CViewHost(QStringLiteral("about.htm"), profiles.Views(), m_resourceRoot, this);
    layout->addWidget(m_view);
    m_titleBar = new CTitleBarDrag(this, m_view);
    // Connected before Load so that no event is missed, and after m_titleBar is set, because a
    // layout event uses it.
    connect(m_view, &CViewHost::viewEvent, this, &CAboutDlg::OnViewEvent);
    if (!m_view->Load())
        return; // the failure was shown; the dialog stays empty
    // Centres on the parent's window in screen coordinates: a 1000x800 frame at (100,100) has its
    // centre at (599,499), and taking off (209,149) for this 420x300 dialog gives (390,350).
    if (parent)
        move(parent->window()->frameGeometry().center() - rect().center());
}

CAboutDlg::~CAboutDlg() = default;

std::filesystem::path CAboutDlg::CreditsPath() const
{
    return m_resourceRoot / "credits.html";
}

void CAboutDlg::OpenInMainWindow(const std::string& address)
{
    // The message carries its own copy of the address, independent of the caller's string.
    m_mainWindow.Send(Message::With(WM_OPEN_URL, std::make_unique<std::string>(address)));
}

void CAboutDlg::OnButton(const QString& id, const QString& href)
{
    if (id == QLatin1String("WIN_CLOSE")) {
        reject();
    } else if (id == QLatin1String("BTN_MAIL")) {
        if (!IsPlainMailbox(m_options.strHelpMailbox)) {
            ShowServiceNotConfigured(this);
            return;
        }
        const QString mailbox = QString::fromStdString(m_options.strHelpMailbox);
        const QUrl url(QStringLiteral("mailto:") + mailbox);
        // A supplied openMail replaces the desktop call entirely, its result included.
        const bool opened = m_options.openMail ? m_options.openMail(url) : QDesktopServices::openUrl(url);
        if (!opened)
            ShowMessageBox({this, QStringLiteral("没有找到可用的邮件程序。请写信到：\n") + mailbox, ProgramCaption(),
                            QMessageBox::Information, QMessageBox::Ok, true});
    } else if (id == QLatin1String("BTN_BBS") || id == QLatin1String("BTN_COMMENT")) {
        // QUrl lower-cases the scheme, so "HTTPS" passes too. An empty or relative href has no
        // scheme and is refused.
        const QUrl page(href.trimmed());
        if (page.scheme() != QLatin1String("http") && page.scheme() != QLatin1String("https")) {
            ShowServiceNotConfigured(this); // the buttons name web pages only
            return;
        }
        OpenInMainWindow(page.toString().toStdString());
        // 0 equals QDialog::Rejected, the same result as closing with WIN_CLOSE.
        done(0);
    } else if (id == QLatin1String("BTN_THIRDPARTY")) {
        // This path comes from the resource root and not from href, so the web scheme test does
        // not apply.
        OpenInMainWindow(CreditsPath().string());
        done(0);
    }
}

void CAboutDlg::OnViewEvent(const QString& name, const QJsonObject& state)
{
    // A missing id reads as an empty string, which matches no button and does nothing.
    if (name == QLatin1String("button"))
        OnButton(state.value(QStringLiteral("id")).toString(), state.value(QStringLiteral("href")).toString());
    else if (name == QLatin1String("layout"))
        m_titleBar->SetAreas(state);
}

} // namespace palaver

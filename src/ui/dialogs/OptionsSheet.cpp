/*
 * Builds a modal dialog of settings pages over one shared SettingsStore and decides when they are
 * filled, written back and closed. Showing the sheet or changing tab fills the current page; OK
 * passes one list of refused values through the pages and then closes, while Cancel, Escape and
 * the close box meet in OnCancel. The download page's deletingChanged signal locks both buttons,
 * and OnOk and OnCancel test Deleting() again for calls that don't come from the buttons.
 */
#include "OptionsSheet.h"

#include "MessageBoxes.h"
#include "PropPageReply.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

namespace palaver {

COptionsSheet::COptionsSheet(SettingsStore& store, std::map<int, std::string> sites, CachePageServices services,
                             QWidget* owner)
    : QDialog(owner)
{
    setWindowTitle(QStringLiteral("系统配置"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);
    // The tab pages are made without a parent; addTab gives them to the tab widget, which then
    // owns them.
    m_global = new CPropPageGlobal(store);
    m_topic = new CPropPageTopic(store);
    m_reply = new CPropPageReply(store, std::move(sites));
    m_download = new CPropPageDownload(store, std::move(services));
    m_tool = new CPropPageTool(store);
    for (COptionsPage* page : std::initializer_list<COptionsPage*>{m_global, m_topic, m_reply, m_download, m_tool})
        m_tabs->addTab(page, page->Caption());
    m_display = new CPropPageDisplay(store, this);
    m_network = new CPropPageNetwork(store, this);
    // Hidden explicitly, because a child widget otherwise appears together with its parent.
    m_display->hide();
    m_network->hide();

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    m_buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &COptionsSheet::OnOk);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &COptionsSheet::OnCancel);
    // A cache deletion runs to its end before the sheet can close.
    connect(m_download, &CPropPageDownload::deletingChanged, this, [this](bool bDeleting) {
        m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!bDeleting);
        m_buttons->button(QDialogButtonBox::Cancel)->setEnabled(!bDeleting);
    });
    connect(m_tabs, &QTabWidget::currentChanged, this, &COptionsSheet::InitCurrentPage);
    m_tabs->setCurrentIndex(0);
    resize(480, 420);
}

COptionsSheet::~COptionsSheet() = default;

// The result comes from m_nResult, not from exec(); anything but OK counts as 2.
int COptionsSheet::RunModal()
{
    exec();
    return m_nResult == 1 ? 1 : 2;
}

void COptionsSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centred on the first show only, so a sheet the user has moved stays put. With the owner's
    // centre at (800, 500) and a 480 by 420 sheet, whose own centre is (239, 209), it goes to
    // (561, 291).
    if (!m_bCentred) {
        m_bCentred = true;
        if (QWidget* owner = parentWidget())
            move(owner->window()->frameGeometry().center() - rect().center());
    }
    InitCurrentPage();
}

void COptionsSheet::InitCurrentPage()
{
    if (!isVisible())
        return; // pages are filled when they are shown
    if (auto* page = qobject_cast<COptionsPage*>(m_tabs->currentWidget()))
        page->EnsureInitialised();
}

void COptionsSheet::OnOk()
{
    if (m_download->Deleting())
        return;
    m_nResult = 1;
    QStringList refused;
    // A page that was never shown has unfilled controls, so writing it back would overwrite good
    // settings.
    for (COptionsPage* page : std::initializer_list<COptionsPage*>{m_global, m_topic, m_display, m_network, m_reply,
                                                                   m_download, m_tool})
        page->ApplyIfShown(refused);
    if (!refused.isEmpty()) {
        ShowMessageBox({this, QStringLiteral("下列数值无效，已保留原来的设置：\n") + refused.join(QLatin1Char('\n')),
                        ProgramCaption(), QMessageBox::Warning, QMessageBox::Ok});
    }
    done(QDialog::Accepted);
}

void COptionsSheet::OnCancel()
{
    if (m_download->Deleting())
        return; // Escape and the close box come here too
    m_nResult = 2;
    done(QDialog::Rejected);
}

void COptionsSheet::reject()
{
    OnCancel();
}

} // namespace palaver

#pragma once
// The options sheet "系统配置": a modal dialog with the pages 全局, 列表, 回复, 缓存 and Curiochest
// (the 显示 and 网络 pages are built but not shown).
//
// A page fills its controls when it is first shown. OK writes back every page that was shown, in
// the order Global, Topic, Display, Network, Reply, Download, Tool, says which numbers it could not
// take (their stored values stay), and closes; Cancel closes and writes nothing. While the cache
// page deletes old data the sheet stays open: OK and Cancel are disabled, Escape and the window's
// close box do nothing, until the deletion has finished. Saving config.xml is the caller's job
// (after RunModal gives 1).

#include "PropPageDownload.h"

#include <QDialog>
#include <map>
#include <string>
#include <vector>

class QDialogButtonBox;
class QTabWidget;

namespace palaver {

class CPropPageReply;

class COptionsSheet : public QDialog
{
    Q_OBJECT
public:
    // sites: forum site id -> name (the site tree's sites), for the reply page.
    COptionsSheet(SettingsStore& store, std::map<int, std::string> sites, CachePageServices services = {},
                  QWidget* owner = nullptr);
    ~COptionsSheet() override;

    // Runs the sheet modally: 1 after OK, 2 after Cancel (or closing the window).
    int RunModal();
    // The result so far: 0 while open, then 1 or 2.
    int Result() const { return m_nResult; }

    QTabWidget* Tabs() const { return m_tabs; }
    CPropPageGlobal* GlobalPage() const { return m_global; }
    CPropPageTopic* TopicPage() const { return m_topic; }
    CPropPageReply* ReplyPage() const { return m_reply; }
    CPropPageDownload* DownloadPage() const { return m_download; }
    CPropPageTool* ToolPage() const { return m_tool; }
    CPropPageDisplay* DisplayPage() const { return m_display; }
    CPropPageNetwork* NetworkPage() const { return m_network; }

    void OnOk();
    void OnCancel();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void InitCurrentPage();

    QTabWidget* m_tabs = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    CPropPageGlobal* m_global;
    CPropPageTopic* m_topic;
    CPropPageReply* m_reply;
    CPropPageDownload* m_download;
    CPropPageTool* m_tool;
    CPropPageDisplay* m_display; // built only: owned by the sheet, never shown
    CPropPageNetwork* m_network; // built only
    bool m_bCentred = false;
    int m_nResult = 0;
};

} // namespace palaver

#pragma once
// "回复": the reply templates and the automatic reply of each forum site.
//
// The page works on copies: its own list of templates and its own automatic-reply entries, written
// to the store only by apply (SetReplyTemplates drops empty templates and tells the main window).

#include "OptionsPages.h"
#include "Settings.h"

#include <map>
#include <string>
#include <vector>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace palaver {

class CPropPageReply : public COptionsPage
{
    Q_OBJECT
public:
    // sites: forum site id -> name, the sites of the site tree.
    CPropPageReply(SettingsStore& store, std::map<int, std::string> sites, QWidget* parent = nullptr);

    const std::vector<std::string>& Templates() const { return m_templates; }
    const std::map<int, AutoReplyInfo>& AutoReplies() const { return m_autoReplies; }

    // The buttons and selections (also reachable through the controls).
    void AddTemplate();
    void DeleteTemplate();
    void SelectTemplate(int index);
    void SelectSite(int index);

protected:
    void Init() override;
    void Apply(QStringList& refused) override;

private:
    void RenumberTemplates(int selected);
    void UpdateDeleteButton();
    void OnTemplateEdited();
    AutoReplyInfo& SelectedEntry();
    void OnAutoReplyChecked(bool checked);
    void OnAutoReplyEdited();

    std::map<int, std::string> m_sites;
    std::vector<int> m_siteIds; // combo order
    std::vector<std::string> m_templates;
    std::map<int, AutoReplyInfo> m_autoReplies;
    QComboBox* m_templateList;
    QPlainTextEdit* m_templateText;
    QPushButton* m_add;
    QPushButton* m_delete;
    QCheckBox* m_autoReply;
    QPlainTextEdit* m_autoReplyText;
    QComboBox* m_siteList;
    bool m_bFilling = false; // controls being filled by the page, not edited by the user
};

} // namespace palaver

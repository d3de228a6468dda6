#pragma once
// The pages of the options sheet ("系统配置"). Each page edits a part of the settings store: it fills
// its controls from the store when it is first shown and writes them back when the sheet closes with
// OK; a page never shown writes nothing. Controls carry their dialog ids as object names ("1023").
//
// A number the user typed that is empty, not a number or out of its range is not stored: apply
// keeps the stored value and names the field in `refused`, and the sheet says so.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <map>
#include <string>

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace palaver {

class CNumberEdit;
class SettingsStore;

class COptionsPage : public QWidget
{
    Q_OBJECT
public:
    COptionsPage(int nDialogId, const QString& caption, SettingsStore& store, QWidget* parent = nullptr);

    int DialogId() const { return m_nDialogId; }
    QString Caption() const { return m_caption; }
    bool IsInitialised() const { return m_bInitialised; }
    // Fills the controls from the store the first time; later calls do nothing.
    void EnsureInitialised();
    // Writes the controls back when the page was shown; does nothing otherwise.
    void ApplyIfShown(QStringList& refused);

protected:
    virtual void Init() = 0;
    virtual void Apply(QStringList& refused) = 0;
    SettingsStore& Store() const { return m_store; }

private:
    int m_nDialogId;
    QString m_caption;
    SettingsStore& m_store;
    bool m_bInitialised = false;
};

// "全局": six switches.
class CPropPageGlobal : public COptionsPage
{
    Q_OBJECT
public:
    CPropPageGlobal(SettingsStore& store, QWidget* parent = nullptr);

protected:
    void Init() override;
    void Apply(QStringList& refused) override;

private:
    QCheckBox* m_activateNewWnd;
    QCheckBox* m_closeTips;
    QCheckBox* m_preDownload;
    QCheckBox* m_allPreload;
    QCheckBox* m_fullScreen;
    QCheckBox* m_sameTab;
};

// "列表": the topic list's thresholds, length and refresh interval (at least 3 minutes).
class CPropPageTopic : public COptionsPage
{
    Q_OBJECT
public:
    CPropPageTopic(SettingsStore& store, QWidget* parent = nullptr);

protected:
    void Init() override;
    void Apply(QStringList& refused) override;

private:
    CNumberEdit* m_clickNum;
    CNumberEdit* m_replyNum;
    CNumberEdit* m_topicNum;
    CNumberEdit* m_refreshTime;
};

// "Curiochest": picture browsing, or topic browsing with the parts to show.
class CPropPageTool : public COptionsPage
{
    Q_OBJECT
public:
    CPropPageTool(SettingsStore& store, QWidget* parent = nullptr);

protected:
    void Init() override;
    void Apply(QStringList& refused) override;

private:
    void EnableParts(bool enable);

    QRadioButton* m_pictureView;
    QRadioButton* m_topicView;
    QCheckBox* m_text;
    QCheckBox* m_image;
    QCheckBox* m_sign;
};

// "显示": the colour table of topic kinds and states (built, not shown; no behaviour).
class CPropPageDisplay : public COptionsPage
{
    Q_OBJECT
public:
    CPropPageDisplay(SettingsStore& store, QWidget* parent = nullptr);

protected:
    void Init() override {}
    void Apply(QStringList&) override {}
};

// "网络": the proxy server (built, not shown). The password is never shown: a stored password
// appears as a mask, and a mask left as it is keeps the stored password.
class CPropPageNetwork : public COptionsPage
{
    Q_OBJECT
public:
    CPropPageNetwork(SettingsStore& store, QWidget* parent = nullptr);
    // What the password field shows for a stored password.
    static QString PasswordMask();

protected:
    void Init() override;
    void Apply(QStringList& refused) override;

private:
    void EnableFields(bool enable);

    QCheckBox* m_useProxy;
    QLineEdit* m_addr;
    QLineEdit* m_port;
    QLineEdit* m_user;
    QLineEdit* m_password;
    bool m_bPasswordEdited = false;
};

} // namespace palaver

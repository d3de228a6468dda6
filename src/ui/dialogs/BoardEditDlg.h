#pragma once
// The board edit dialog ("版块设置"): asks for a name and an address when a node of the site tree is
// added or edited. Six modes:
//   1 new node of the forum list      2 edit a board      3 edit a group
//   4 new entry of the web-page list  5 edit a page       6 edit a folder
// Every board address of a site must begin with the site's address (the prefix); the web-page list
// has no prefix. On the one site whose boards are addressed by name the address follows the name.

#include <QDialog>
#include <QString>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace palaver {

// Made by the caller, read and written by the dialog.
struct BoardEditData
{
    std::string strName;
    std::string strType = "leaf"; // "leaf" a board or page, "node" a group or folder
    std::string strPrefix;        // the site's address; empty for the web-page list
    std::string strAddress;       // the address after the prefix
    int nPreloadCheck = 0;
};

class CBoardEditDlg : public QDialog
{
    Q_OBJECT
public:
    enum Mode { kNewForumNode = 1, kEditBoard, kEditGroup, kNewLink, kEditLink, kEditFolder };

    // byNameHost: the host of the site addressed by name ("" for none).
    CBoardEditDlg(int nMode, BoardEditData* pData, std::string byNameHost, QWidget* parent = nullptr);

    // The "确定" button: checks the address; writes the data and accepts, or shows the box and stays.
    void OnOK();

    bool bAccepted = false;

    QLineEdit* NameEdit() const { return m_name; }
    QCheckBox* FolderCheck() const { return m_folder; }
    QLineEdit* AddressEdit() const { return m_address; }
    QLabel* HintLabel() const { return m_hint; }
    QCheckBox* PreloadCheck() const { return m_preload; }

private:
    bool ByName() const;
    void ShowAddress(bool show);
    void OnNameChanged(const QString& name);

    int m_nMode;
    BoardEditData* m_pData;
    std::string m_byNameHost;
    QString m_strAddressText;
    QLineEdit* m_name = nullptr;
    QCheckBox* m_folder = nullptr;
    QLineEdit* m_address = nullptr;
    QLabel* m_hint = nullptr;
    QCheckBox* m_preload = nullptr;
};

} // namespace palaver

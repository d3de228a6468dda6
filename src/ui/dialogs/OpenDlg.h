#pragma once
// The open-address dialog ("Open"): an address and whether it opens in a new tab.

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;

namespace palaver {

class COpenDlg : public QDialog
{
    Q_OBJECT
public:
    // strAddress: the active tab's address, or "" when no tab is open (a new tab is then a must).
    COpenDlg(const QString& strAddress, bool bNewTab, QWidget* parent = nullptr);

    // "OK": takes the address and the choice, then accepts.
    void OnOK();

    QString strAddress;
    bool bNewTab = false;

    QLineEdit* AddressEdit() const { return m_address; }
    QCheckBox* NewTabCheck() const { return m_newTab; }

private:
    QLineEdit* m_address = nullptr;
    QCheckBox* m_newTab = nullptr;
};

} // namespace palaver

/*
 * Lets the user edit an address and a new-tab choice. The public fields strAddress and bNewTab
 * carry the input in and the result out: OnOK alone copies the controls back, while Cancel leaves
 * the fields as the constructor set them.
 */
#include "OpenDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace palaver {

COpenDlg::COpenDlg(const QString& address, bool newTab, QWidget* parent)
    : QDialog(parent), strAddress(address), bNewTab(newTab)
{
    setWindowTitle(QStringLiteral("Open"));
    auto* label = new QLabel(QStringLiteral("&URL:"), this);
    m_address = new QLineEdit(this);
    label->setBuddy(m_address);
    m_newTab = new QCheckBox(QStringLiteral("Open in &new tab"), this);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    disconnect(buttons, nullptr, this, nullptr);
    // OK goes to OnOK and not straight to accept(), so the fields are filled before the dialog
    // closes.
    connect(ok, &QPushButton::clicked, this, &COpenDlg::OnOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_address);
    layout->addWidget(m_newTab);
    layout->addWidget(buttons);

    if (!strAddress.isEmpty()) {
        m_address->setText(strAddress);
        m_newTab->setChecked(bNewTab);
    } else {
        // No tab is open: the address can only go to a new one.
        bNewTab = true;
        m_newTab->setChecked(true);
        // A disabled check box keeps its checked state, so OnOK still reads true.
        m_newTab->setEnabled(false);
    }
}

void COpenDlg::OnOK()
{
    strAddress = m_address->text();
    bNewTab = m_newTab->isChecked();
    accept();
}

} // namespace palaver

#pragma once
// The sender's dialog: shows the crash log and the dump with their sizes and, on OK, sends them.
//
// The dialog only shows and asks: the send itself is a function it runs on a worker thread of its
// own (0 for success), and message boxes and the opening of a file go through replaceable functions
// so a test can watch them.

#include "ReportFiles.h"

#include <QDialog>
#include <QMessageBox>

#include <functional>
#include <thread>

class QLabel;
class QPushButton;
class QTableWidget;

namespace palaver {

class CFaultcourierDlg : public QDialog
{
    Q_OBJECT

public:
    using SendFunction = std::function<int()>;
    using MessageBoxFunction = std::function<void(QMessageBox::Icon, const QString& caption, const QString& text)>;
    using OpenFileFunction = std::function<void(const QString& path)>;

    // fnSend runs on the dialog's worker thread, one send at a time.
    CFaultcourierDlg(CrashReportFiles files, SendFunction fnSend, QWidget* parent = nullptr);
    ~CFaultcourierDlg() override;

    void SetMessageBoxFunction(MessageBoxFunction fn) { m_fnMessageBox = std::move(fn); }
    void SetOpenFileFunction(OpenFileFunction fn) { m_fnOpenFile = std::move(fn); }

    bool IsSending() const { return m_worker.joinable(); }
    QTableWidget* GetList() const { return m_pList; }
    QPushButton* GetOkButton() const { return m_pOk; }
    QPushButton* GetCancelButton() const { return m_pCancel; }

    // A message box with no owner, as the sender shows them.
    static void ShowMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text);

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void OnOk();
    void OnSendDone(int nResult);
    void OnDoubleClick(int nRow);
    void AddRow(int nRow, const std::string& strName, const std::string& strPath);

    CrashReportFiles m_files;
    SendFunction m_fnSend;
    MessageBoxFunction m_fnMessageBox = &CFaultcourierDlg::ShowMessageBox;
    OpenFileFunction m_fnOpenFile;
    QTableWidget* m_pList = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
    QLabel* m_pQuestion = nullptr;
    std::thread m_worker;
};

} // namespace palaver

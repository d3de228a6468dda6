/*
 * Shows the two crash files in a fixed-size dialog and runs the given send function when the user
 * agrees. OnOk() starts a worker thread, which posts its result back to the GUI thread, where
 * OnSendDone() joins it, reports and closes the dialog on success. The joinable state of m_worker
 * is the one mark of a send in progress: while it lasts, the dialog refuses to close.
 */
#include "FaultcourierDlg.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QUrl>

namespace palaver {

namespace {

// The layout is given in dialog units of a 9-point font: 1.5 pixels each way.
int Dlu(int n) { return n * 3 / 2; }

// The four values are scaled one by one and cut to whole pixels, so 67 becomes 100 and 23 becomes
// 34.
QRect DluRect(int x, int y, int w, int h) { return QRect(Dlu(x), Dlu(y), Dlu(w), Dlu(h)); }

QString FromLocal(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }

} // namespace

CFaultcourierDlg::CFaultcourierDlg(CrashReportFiles files, SendFunction fnSend, QWidget* parent)
    : QDialog(parent), m_files(std::move(files)), m_fnSend(std::move(fnSend))
{
    m_fnOpenFile = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };

    setWindowTitle(QStringLiteral("Crash数据发送"));
    setWindowIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    setFont(QFont(QStringLiteral("宋体"), 9));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // Comes to 432 by 273 pixels; the children sit at absolute positions, so no layout would move
    // them on a resize.
    setFixedSize(Dlu(288), Dlu(182));

    m_pQuestion = new QLabel(QStringLiteral("是否将程序的崩溃数据通过邮件发送给开发者?"), this);
    m_pQuestion->setGeometry(DluRect(67, 23, 152, 16));
    m_pQuestion->setWordWrap(true);

    m_pList = new QTableWidget(2, 2, this);
    m_pList->setGeometry(DluRect(7, 46, 274, 74));
    m_pList->setHorizontalHeaderLabels({QStringLiteral("FileName"), QStringLiteral("Size")});
    m_pList->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pList->verticalHeader()->hide();
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->setShowGrid(true);
    m_pList->setIconSize(QSize(16, 16));
    // The columns share what the frame leaves: with a 1-pixel frame 411 - 2 = 409, split into 245
    // and 163.
    const int width = Dlu(274) - 2 * m_pList->frameWidth();
    m_pList->setColumnWidth(0, width * 3 / 5);
    m_pList->setColumnWidth(1, width * 2 / 5);
    AddRow(0, m_files.strLogFile, m_files.strLogPath);
    AddRow(1, m_files.strDumpFile, m_files.strDumpPath);
    connect(m_pList, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { OnDoubleClick(row); });

    m_pOk = new QPushButton(QStringLiteral("确定"), this);
    m_pOk->setGeometry(DluRect(66, 136, 50, 16));
    m_pOk->setDefault(true);
    m_pCancel = new QPushButton(QStringLiteral("取消"), this);
    m_pCancel->setGeometry(DluRect(170, 136, 50, 16));
    // OK does not close the dialog itself; accept() follows in OnSendDone() once the send has
    // succeeded.
    connect(m_pOk, &QPushButton::clicked, this, &CFaultcourierDlg::OnOk);
    connect(m_pCancel, &QPushButton::clicked, this, &CFaultcourierDlg::reject);
}

// Destroying a joinable std::thread ends the program, so this waits for a running send. The
// members the worker uses still exist here.
CFaultcourierDlg::~CFaultcourierDlg()
{
    if (m_worker.joinable())
        m_worker.join();
}

// The size is read once, when the row is made; the table takes ownership of both items.
void CFaultcourierDlg::AddRow(int nRow, const std::string& strName, const std::string& strPath)
{
    static QFileIconProvider icons;
    auto* name = new QTableWidgetItem(icons.icon(QFileInfo(FromLocal(strPath))), FromLocal(strName));
    name->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* size = new QTableWidgetItem(QString::fromStdString(FileSizeText(strPath)));
    size->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pList->setItem(nRow, 0, name);
    m_pList->setItem(nRow, 1, size);
}

void CFaultcourierDlg::ShowMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok);
    box.exec();
}

// The guard also protects the assignment to m_worker, since assigning to a joinable std::thread
// would end the program.
void CFaultcourierDlg::OnOk()
{
    if (IsSending() || !m_fnSend)
        return;
    m_pOk->setEnabled(false);
    m_pCancel->setEnabled(false);
    m_worker = std::thread([this] {
        const int result = m_fnSend();
        // Dropped by Qt if the dialog is gone, which cannot happen before this thread is joined.
        QMetaObject::invokeMethod(this, [this, result] { OnSendDone(result); }, Qt::QueuedConnection);
    });
}

// Runs on the GUI thread. The join comes before the message box so that IsSending() is false
// again; after a failure the dialog stays open and OK can start another send.
void CFaultcourierDlg::OnSendDone(int nResult)
{
    if (m_worker.joinable())
        m_worker.join();
    m_pOk->setEnabled(true);
    m_pCancel->setEnabled(true);
    if (nResult != 0) {
        m_fnMessageBox(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("发送失败"));
        return;
    }
    // The two-argument arg() fills both places in one pass, so a "%2" inside the log's name is
    // left alone.
    m_fnMessageBox(QMessageBox::Information, QStringLiteral("Success"),
                   QStringLiteral("已经成功发送%1和%2").arg(FromLocal(m_files.strLogFile), FromLocal(m_files.strDumpFile)));
    accept();
}

// The row numbers must match the AddRow() calls in the constructor.
void CFaultcourierDlg::OnDoubleClick(int nRow)
{
    if (nRow == 0)
        m_fnOpenFile(FromLocal(m_files.strLogPath));
    else if (nRow == 1)
        m_fnOpenFile(FromLocal(m_files.strDumpPath));
}

void CFaultcourierDlg::reject()
{
    // A send in progress cannot be called back; the dialog closes once it has answered.
    if (IsSending())
        return;
    QDialog::reject();
}

// Ignoring the event makes Qt keep the window open.
void CFaultcourierDlg::closeEvent(QCloseEvent* event)
{
    if (IsSending()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CFaultcourierDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Started after a crash, the dialog comes to the top without moving.
    raise();
    activateWindow();
}

} // namespace palaver

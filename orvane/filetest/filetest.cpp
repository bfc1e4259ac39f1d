#include "filetest/filetest.h"
#include "ui_filetest.h"

#include "core/file_send.h"
#include "dialog_service.h"
#include "guard.h"
#include "locale_time.h"
#include "main_window/main_window.h"
#include "main_window/program_state.h"
#include "memo_lines.h"

#include <QFileInfo>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>

namespace orvane {

TfrmFileTest* frmFileTest = nullptr;

namespace {
void ShowMessage(const QString& text)
{
    DialogService::current().showMessage(ApplicationCaption(), text);
}
} // namespace

TfrmFileTest::TfrmFileTest(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfrmFileTest>())
{
    frmFileTest = this;
    ui->setupUi(this);
    // Closing the main window ends the program even while this window is shown.
    setAttribute(Qt::WA_QuitOnClose, false);

    Timer2.setObjectName(QStringLiteral("Timer2"));
    Timer2.setSingleShot(true);
    // One full interval between blocks, not the 5 % early that a coarse timer allows.
    Timer2.setTimerType(Qt::PreciseTimer);
    // Something else changing the log (the user) ends a pending empty first line.
    connect(ui->Memo2->document(), &QTextDocument::contentsChanged, this, [this] {
        if (!appendingLog_)
            emptyFirstLine_ = false;
    });

    bind(ui->btOpenFile, &QPushButton::clicked, this, &TfrmFileTest::btOpenFileClick);
    bind(ui->btSendFile, &QPushButton::clicked, this, &TfrmFileTest::btSendFileClick);
    bind(ui->btStopSend, &QPushButton::clicked, this, &TfrmFileTest::btStopSendClick);
    bind(ui->CheckBox1, &QCheckBox::clicked, this, &TfrmFileTest::CheckBox1Click);
    bind(&Timer2, &QTimer::timeout, this, &TfrmFileTest::Timer2Timer);
    bindKeyPress(ui->edinteval, this, &TfrmFileTest::edintevalKeyPress, KeyChars::WithControl);
    bindKeyPress(ui->edPackLen, this, &TfrmFileTest::edPackLenKeyPress, KeyChars::WithControl);
}

TfrmFileTest::~TfrmFileTest()
{
    if (frmFileTest == this)
        frmFileTest = nullptr;
}

void TfrmFileTest::btOpenFileClick(QObject*)
{
    const QString path =
        DialogService::current().openFileName(QString(), QStringLiteral("*"), QString());
    if (path.isEmpty())
        return;
    SendFile.close();
    SendFile.setFileName(path);
    // Only a regular file: a FIFO or a device could block the window or never end.
    if (!QFileInfo(path).isFile() || !SendFile.open(QIODevice::ReadOnly)) {
        ShowMessage(QStringLiteral("读取文件失败!"));
        return;
    }
    ui->btSendFile->setEnabled(true);
    ui->btOpenFile->setEnabled(false);
}

void TfrmFileTest::btSendFileClick(QObject*)
{
    if (!SendFile.isOpen())
        return;
    // As the transparent test does: with no channel open nothing would go out.
    if (!Form1 || !Form1->checkChannel())
        return;
    const TFileSendStart start = CheckFileSendStart(ui->edinteval->text(), ui->edPackLen->text());
    if (!start.error.isEmpty()) {
        ShowMessage(start.error);
        return;
    }
    SendInterval = start.intervalSeconds;
    PacketLength = start.packetLength;
    armTimer();
    ui->edinteval->clear();
    ui->edPackLen->clear();
    ui->btStopSend->setEnabled(true);
    ui->btSendFile->setEnabled(false);
}

void TfrmFileTest::armTimer()
{
    // The limit is checked at the start, so the product stays far below 2^31.
    if (SendInterval > 0)
        Timer2.start(SendInterval * 1000);
}

void TfrmFileTest::Timer2Timer(QObject*)
{
    Timer2.stop();
    if (!SendFile.isOpen())
        return;
    // The main window has closed (or is gone): the send ends with it.
    if (!Form1 || AbortFlag) {
        endSending();
        return;
    }
    QByteArray block(PacketLength, Qt::Uninitialized);
    const qint64 n = SendFile.read(block.data(), PacketLength);
    if (n < 0)
        throw AppError(QStringLiteral("读取文件出错：%1").arg(SendFile.errorString()));
    block.resize(qsizetype(n));

    if (!SendFileBlock(block)) {
        appendLog(kFileSendFailedText);
        endSending();
        ShowMessage(kFileSendFailedText);
        return;
    }
    SentBytes = std::int32_t(std::uint32_t(SentBytes) + std::uint32_t(n));
    Form1->AppendTransparentSendLine(block);
    armTimer();
    if (n < PacketLength) {
        endSending();
        appendLog(kFileSentText);
    }
}

bool TfrmFileTest::SendFileBlock(const QByteArray& block)
{
    appendLog(FileBlockText(block));
    return Form1 && Form1->SendRawLogged(block);
}

void TfrmFileTest::appendLog(const QString& line)
{
    // A memo shows no difference between no text and one empty line, and
    // appending to it would fill that line: an empty first block is kept as a line.
    appendingLog_ = true;
    const NoUndo noUndo(*ui->Memo2);
    QPlainTextEdit* memo = ui->Memo2;
    if (memo->document()->isEmpty() && emptyFirstLine_) {
        QTextCursor cursor(memo->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock();
        cursor.insertText(line);
    } else {
        emptyFirstLine_ = memo->document()->isEmpty() && line.isEmpty();
        memo->appendPlainText(line);
    }
    TrimLog(*memo);
    appendingLog_ = false;
}

void TfrmFileTest::btStopSendClick(QObject*)
{
    endSending();
}

void TfrmFileTest::endSending()
{
    Timer2.stop();
    ui->btOpenFile->setEnabled(true);
    ui->btStopSend->setEnabled(false);
    SendFile.close();
}

void TfrmFileTest::CheckBox1Click(QObject*)
{
    if (ui->CheckBox1->isChecked()) {
        const QString name = ui->Edit1->text();
        if (name.isEmpty()) {
            ShowMessage(QStringLiteral("请指定文件名!"));
            return;
        }
        ReceiveFile.close();
        {
            // Created anew: an existing file of that name is emptied.
            QFile create(name);
            if (create.open(QIODevice::WriteOnly | QIODevice::Truncate))
                create.close();
        }
        ReceiveFile.setFileName(name);
        if (!ReceiveFile.open(QIODevice::ReadWrite))
            ShowMessage(QStringLiteral("创建文件失败!"));
    } else {
        ReceiveFile.close();
        ui->Edit1->clear();
    }
}

void TfrmFileTest::edintevalKeyPress(QObject*, QChar& Key)
{
    if (!NumberKeyAllowed(Key))
        Key = QChar();
}

void TfrmFileTest::edPackLenKeyPress(QObject*, QChar& Key)
{
    if (!NumberKeyAllowed(Key))
        Key = QChar();
}

} // namespace orvane

// The main window's hidden test panels: the DTU's socket commands, the
// device-data panel, the hex-character adders, the timed-query panel and the
// AT command line of the industrial-modem page; and the command window's
// hidden openers. The stored layout keeps every one of their controls hidden.

#include "main_window/main_window.h"
#include "ui_Unit1.h"

#include "core/device_frame.h"
#include "core/hex_text.h"
#include "core/hidden_panels.h"
#include "core/param_io.h"
#include "core/param_records.h"
#include "core/transparent_lines.h"
#include "dialog_service.h"
#include "gbk.h"
#include "guard.h"
#include "int_text.h"
#include "iocfg/iocfg.h"
#include "local_wait.h"
#include "locale_time.h"
#include "main_window/key_filtered_memo.h"
#include "main_window/program_state.h"
#include "memo_lines.h"

#include <QKeyEvent>
#include <QTime>

namespace orvane {

namespace {

// The counters wrap around as 32-bit integers do.
void AddCount(std::int32_t& counter, qsizetype count)
{
    counter = std::int32_t(std::uint32_t(counter) + std::uint32_t(count));
}

// Backspace and the upper-case hex digits.
bool UpperHexKeyAllowed(QChar key)
{
    return key == QChar(8) || (key >= QChar('0') && key <= QChar('9')) ||
           (key >= QChar('A') && key <= QChar('F'));
}

bool DigitKeyAllowed(QChar key)
{
    return key == QChar(8) || (key >= QChar('0') && key <= QChar('9'));
}

// The timed-query panel's longest query command, in characters.
const char* const MaxLengthProperty = "maxLength";

// Ctrl+Z reaches the AT command line's key handler as the character 26 (the
// shared key binding passes printable characters, Backspace and Enter only).
class CtrlZFilter : public QObject {
public:
    CtrlZFilter(QObject* target, std::function<void(QChar&)> handler)
        : QObject(target), handler_(std::move(handler))
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Z || !(key->modifiers() & Qt::ControlModifier))
            return false;
        QChar ch(26);
        RunGuarded([&] { handler_(ch); });
        // Consumed: the line edit's undo would bring the sent text back.
        return true;
    }

private:
    std::function<void(QChar&)> handler_;
};

// Appends the character of a code to a text input; a code the text cannot
// carry as one byte of the send (NUL, 0x80 and above in GBK) is refused.
void AddHexCharacter(QPlainTextEdit* memo, const QString& codeText)
{
    if (codeText.isEmpty())
        return;
    const int code = HexToInt(codeText);
    if (code <= 0 || code >= 0x80) {
        DialogService::current().showMessage(
            ApplicationCaption(),
            QStringLiteral("字符 %1 无法作为文字输入，请使用十六进制模式").arg(codeText));
        return;
    }
    memo->moveCursor(QTextCursor::End);
    memo->insertPlainText(QString(QChar(code)));
}

} // namespace

void TForm1::connectHiddenPanelEvents()
{
    bind(ui->suiButton3, &QPushButton::clicked, this, &TForm1::suiButton3Click);
    bind(ui->suiButton4, &QPushButton::clicked, this, &TForm1::suiButton4Click);
    bind(ui->suiButton7, &QPushButton::clicked, this, &TForm1::suiButton7Click);
    bind(ui->suiButton8, &QPushButton::clicked, this, &TForm1::suiButton8Click);
    bind(ui->Button11, &QPushButton::clicked, this, &TForm1::Button11Click);
    bind(ui->Button13, &QPushButton::clicked, this, &TForm1::Button13Click);
    // Typed, pasted and dropped text pass the hex filters alike.
    bindKeyPress(ui->Memo5, this, &TForm1::Memo5KeyPress);
    ui->Memo5->SetKeyFilter([this](QChar& key) { Memo5KeyPress(ui->Memo5, key); });
    bind(ui->CheckBox3, &QCheckBox::clicked, this, &TForm1::CheckBox3Click);
    bind(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    bindKeyPress(ui->Edit3, this, &TForm1::Edit3KeyPress);
    bind(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    bindKeyPress(ui->Edit4, this, &TForm1::Edit4KeyPress);
    bind(ui->CheckBox4, &QCheckBox::clicked, this, &TForm1::CheckBox4Click);
    bind(ui->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    bind(ui->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    bind(ui->CheckBox5, &QCheckBox::clicked, this, &TForm1::CheckBox5Click);
    bindKeyPress(ui->Memo9, this, &TForm1::Memo9KeyPress);
    ui->Memo9->SetKeyFilter([this](QChar& key) { Memo9KeyPress(ui->Memo9, key); });
    bindKeyPress(ui->Edit6, this, &TForm1::Edit6KeyPress);
    bindKeyPress(ui->Edit5, this, &TForm1::Edit5KeyPress);
    new CtrlZFilter(ui->Edit5, [this](QChar& key) { Edit5KeyPress(ui->Edit5, key); });
    bind(ui->BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
    bind(ui->BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
    bind(ui->N7, &QAction::triggered, this, &TForm1::N7Click);
}

void TForm1::AppendMainLog(const QString& line)
{
    AppendLine(ui->Memo1, line);
}

void TForm1::BitBtn1Click(QObject*)
{
    if (Form2)
        Form2->show();
}

void TForm1::N7Click(QObject*)
{
    if (Form2)
        Form2->show();
}

// ---- Device-socket commands ----

void TForm1::suiButton3Click(QObject*)
{
    const quint8 protocol = quint8(ui->ComboBox5->currentIndex());
    const quint16 local = SocketPortNumber(ui->MaskEdit1->text());
    const quint16 remote = SocketPortNumber(ui->MaskEdit2->text());
    const QByteArray address = EncodeIpAddress(ui->Edit2->text());
    const QString line =
        SocketResultLine(TSocketOp::Create, SocketCreate(protocol, local, remote, address));
    if (!line.isEmpty())
        AppendLine(ui->Memo1, line);
}

void TForm1::suiButton4Click(QObject*)
{
    const QString line = SocketResultLine(TSocketOp::Connect,
                                          SocketConnect(SocketPortNumber(ui->MaskEdit1->text())));
    if (!line.isEmpty())
        AppendLine(ui->Memo1, line);
}

void TForm1::suiButton7Click(QObject*)
{
    const QString line = SocketResultLine(
        TSocketOp::Disconnect, SocketDisconnect(SocketPortNumber(ui->MaskEdit1->text())));
    if (!line.isEmpty())
        AppendLine(ui->Memo1, line);
}

void TForm1::suiButton8Click(QObject*)
{
    const QString line =
        SocketResultLine(TSocketOp::Close, SocketClose(SocketPortNumber(ui->MaskEdit1->text())));
    if (!line.isEmpty())
        AppendLine(ui->Memo1, line);
}

// ---- Device-data panel ----

void TForm1::Button11Click(QObject*)
{
    const QString text = ui->Memo5->toPlainText();
    if (text.isEmpty())
        return;
    // One send loop at a time; a second press during the loop's waits does nothing.
    if (DeviceDataSending || RequestRunning())
        return;
    const bool hexMode = ui->CheckBox3->isChecked();
    const QByteArray data = hexMode ? HexToBin(text) : InputTextBytes(text);
    const QString countText = ui->ComboBox4->currentText();
    const int count = StrToInt(countText);
    // Socket number and data must fit one frame.
    if (data.size() + 2 > MaxFramePayload) {
        DialogService::current().showMessage(
            ApplicationCaption(),
            QStringLiteral("数据过长：一次最多发送%1字节").arg(MaxFramePayload - 2));
        return;
    }

    DeviceDataSending = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{DeviceDataSending};
    // The closing main window ends the loop (up to 10000 passes of 3 s waits).
    for (int i = 0; i < count && !AbortFlag; ++i) {
        SocketSend(0, data);
        ProcessPendingEvents();
        if (AbortFlag)
            break;
        WaitProcessingEvents(200);
        AddCount(SentBytes, data.size());
    }
    AppendLine(ui->Memo4,
               SendLogLine(LongTimeText(QTime::currentTime()), data, hexMode, countText));
    ui->Memo5->clear();
}

void TForm1::Button13Click(QObject*)
{
    const QByteArray r = SocketReceive(0);
    if (r.size() <= 2)
        return;
    const int socket = (quint8(r[0]) << 8) | quint8(r[1]);
    AppendLine(ui->Memo4, QStringLiteral("从Socket[") + QString::number(socket) +
                              QStringLiteral("]收到数据:") + FromGbk(r.mid(2)));
    AddCount(ReceivedBytes, r.size() - 2);
}

void TForm1::Memo5KeyPress(QObject*, QChar& Key)
{
    if (ui->CheckBox3->isChecked() && !HexKeyAllowed(Key))
        Key = QChar();
}

void TForm1::CheckBox3Click(QObject*)
{
    ui->GroupBox6->setTitle(InputGroupCaption(ui->CheckBox3->isChecked()));
}

// ---- Hex-character adders ----

void TForm1::Button1Click(QObject*)
{
    AddHexCharacter(ui->Memo3, ui->Edit3->text());
}

void TForm1::Edit3KeyPress(QObject*, QChar& Key)
{
    if (!UpperHexKeyAllowed(Key))
        Key = QChar();
}

void TForm1::Button2Click(QObject*)
{
    AddHexCharacter(ui->Memo5, ui->Edit4->text());
}

void TForm1::Edit4KeyPress(QObject*, QChar& Key)
{
    if (!UpperHexKeyAllowed(Key))
        Key = QChar();
}

// ---- Timed-query panel ----

void TForm1::CheckBox4Click(QObject*)
{
    ui->Panel12->setVisible(ui->CheckBox4->isChecked());
}

void TForm1::Button4Click(QObject*)
{
    if (RequestRunning())
        return;
    TRequestPass pass;
    // The read routine's rule for the reply word: 0xF0 on a channel above 0,
    // else the high byte of the script's reply word.
    const QString answer = ScriptEngine->Eval(GetCmdCall(ReplyConfigName));
    const quint8 expected = ReadReplyByte(CurrentChannel, answer);
    setResultPanel(QStringLiteral("[参数读取中，请稍候...]"));
    QByteArray numbers;
    for (quint16 number = 0x0049; number <= 0x004F; ++number)
        numbers += WordToBytes(number);
    // The read routine's checks: no read beyond what arrived, whatever L says.
    const ParamReply reply = CheckParamReply(RequestParams(numbers), expected, 0);
    if (reply.Status == ParamReplyStatus::Ok) {
        ParseParamRecords(reply.Records);
        setResultPanel(QStringLiteral("[参数读取完毕]"));
    } else {
        setResultPanel(ReadFailureText(reply.Status));
    }
    AppendLine(ui->Memo1, resultPanel());
}

void TForm1::Button5Click(QObject*)
{
    TTimedQueryInput input;
    input.Enabled = ui->cbAutoQuery->isChecked();
    input.PeriodText = ui->Edit6->text();
    input.CommandText = ui->Memo9->toPlainText();
    input.HexMode = ui->CheckBox5->isChecked();
    const TTimedQuerySettings checked = CheckTimedQuery(input);
    if (!checked.Error.isEmpty()) {
        AppendLine(ui->Memo10, checked.Error);
        return;
    }
    ui->Panel13->setEnabled(false);
    struct Enable {
        QWidget* panel;
        ~Enable() { panel->setEnabled(true); }
    } enable{ui->Panel13};
    // Composed and kept, not sent: no command of the DTU link carries it.
    TimedQueryBlock = ComposeTimedQueryBlock(input.Enabled, checked.Period, checked.Command);
    AppendLine(ui->Memo10, TimedQueryStateLine(input.Enabled, checked.Period));
    AppendLine(ui->Memo10, TimedQueryCommandLine(input, checked.Command));
    AppendLine(ui->Memo10, QString());
}

void TForm1::CheckBox5Click(QObject*)
{
    const bool hexMode = ui->CheckBox5->isChecked();
    ui->GroupBox12->setTitle(hexMode ? QStringLiteral("查询命令输入窗口[HEX模式]")
                                     : QStringLiteral("查询命令输入窗口"));
    ui->Memo9->setProperty(MaxLengthProperty, hexMode ? 500 : 250);
    ui->Memo9->clear();
}

void TForm1::Memo9KeyPress(QObject*, QChar& Key)
{
    if (ui->CheckBox5->isChecked() && !HexKeyAllowed(Key)) {
        Key = QChar();
        return;
    }
    const int maxLength = ui->Memo9->property(MaxLengthProperty).toInt();
    if (Key != QChar(8) && maxLength > 0 && ui->Memo9->toPlainText().size() >= maxLength &&
        !ui->Memo9->textCursor().hasSelection())
        Key = QChar();
}

void TForm1::Edit6KeyPress(QObject*, QChar& Key)
{
    if (!DigitKeyAllowed(Key))
        Key = QChar();
}

// ---- AT command line ----

void TForm1::Edit5KeyPress(QObject*, QChar& Key)
{
    if (Key == QChar(13)) {
        SendRawLogged(ToGbk(ui->Edit5->text()) + '\r');
        ui->Edit5->setText(QString());
    } else if (Key == QChar(26)) {
        SendRawLogged(ToGbk(ui->Edit5->text()) + '\x1a');
        ui->Edit5->setText(QString());
    }
}

} // namespace orvane

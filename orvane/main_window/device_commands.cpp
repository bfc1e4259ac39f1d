// The DTU commands other than reading and writing parameters, and the menu
// and button handlers that run them and report their results.

#include "main_window/main_window.h"
#include "ui_Unit1.h"

#include "core/device_frame.h"
#include "core/hex_text.h"
#include "core/settings.h"
#include "dialog_service.h"
#include "gbk.h"
#include "main_window/program_state.h"
#include "memo_lines.h"

#include <QDateTime>

namespace orvane {

quint16 TForm1::scriptCommand(const char* name)
{
    // Evaluates the script call that GetCmdCall builds for the name and turns the resulting text
    // into a command word.
    return CommandWordFromText(ScriptEngine->Eval(GetCmdCall(QString::fromLatin1(name))));
}

int TForm1::requestAck(quint16 command, const QByteArray& data)
{
    // Frames and sends the command, then returns WaitAck's result code; every command answered by
    // an acknowledgement goes this way.
    SendData(BuildFrame(command, data));
    return WaitAck();
}

void TForm1::writeResult(TResultOp op, int code)
{
    // A code with no text leaves the result panel showing its previous text.
    const QString text = ResultText(op, code);
    if (!text.isEmpty())
        setResultPanel(text);
}

void TForm1::showResult(TResultOp op, int code, QPlainTextEdit* log)
{
    writeResult(op, code);
    // The panel is logged whether or not writeResult changed it.
    AppendLine(log, resultPanel());
}

bool TForm1::checkChannel()
{
    if (ChannelOpen())
        return true;
    DialogService::current().showMessage(ApplicationCaption(), ChannelClosedText);
    return false;
}

void TForm1::SelectChannel(int channel)
{
    // Selection only matters while the extended tab is shown, and selecting the current channel
    // again sends nothing.
    if (!tabShown(ui->TabSheet5) || channel == CurrentChannel)
        return;
    CurrentChannel = channel;
    // The only data byte is the channel's low byte, for example 0x02 for channel 2; with the
    // channel closed, only CurrentChannel changes.
    if (ChannelOpen())
        requestAck(CmdSelectChannel, QByteArray(1, char(channel & 0xFF)));
}

int TForm1::ResetDevice()
{
    return requestAck(scriptCommand("CMD_RESET"), {});
}

int TForm1::RestoreDefaults()
{
    return requestAck(scriptCommand("CMD_SETDEFAULT"), {});
}

QByteArray TForm1::GetDtuVersion()
{
    SendData(BuildFrame(scriptCommand("CMD_GETDTUVER"), {}));
    return ReadDataReply();
}

int TForm1::GetSignalQuality()
{
    SendData(BuildFrame(CmdGetSignal, {}));
    return ReadSignalReply();
}

QByteArray TForm1::GetDeviceClock()
{
    SendData(BuildFrame(CmdGetClock, {}));
    return ReadDataReply();
}

int TForm1::SetDeviceClock()
{
    const QString now = ClockText(QDateTime::currentDateTime());
    AppendLine(ui->Memo4, QStringLiteral("设置设备时钟=") + now);
    return requestAck(CmdSetClock, now.toLatin1());
}

int TForm1::GetDtuStatus()
{
    SendData(BuildFrame(scriptCommand("CMD_GETSTATUS"), {}));
    return ReadStatusReply();
}

int TForm1::SetDtuStatus(quint8 state)
{
    return requestAck(scriptCommand("CMD_GETSTATUS"), QByteArray(1, char(state)));
}

int TForm1::SendEnterWorkMode(quint8 mode)
{
    // Without a configured access code nothing is sent, and the caller gets rcNotConfigured.
    const auto code = settings::ModeAccessCode();
    if (!code) {
        AppendLine(ui->Memo1, settings::NotConfiguredText(settings::ModeAccessCodeKey,
                                                          QStringLiteral("模式访问码")));
        return rcNotConfigured;
    }
    // The mode byte comes first, so the masked run in BuildFrame starts at offset 1 and covers
    // exactly the code's bytes.
    const QByteArray data = QByteArray(1, char(mode)) + *code;
    int result = rcNoReply;
    // Up to 40 tries with the short acknowledgement wait; if none is accepted, the last try's code
    // is returned.
    for (int attempt = 0; attempt < 40; ++attempt) {
        // The frame log shows the access code as "**".
        SendData(BuildFrame(CmdEnterWorkMode, data, 1, code->size()));
        result = WaitAckShort();
        if (result == rcAccepted)
            break;
    }
    return result;
}

int TForm1::SwitchWorkMode(quint8 mode)
{
    // Already in that mode: nothing is sent and success is reported.
    if (mode == WorkMode)
        return rcAccepted;
    if (!XMODEM1.Opened())
        return rcPortClosed;
    const int result = SendEnterWorkMode(mode);
    // Returned without showResult, since SendEnterWorkMode already logged the missing setting.
    if (result == rcNotConfigured)
        return result;
    if (result == rcAccepted)
        WorkMode = mode;
    showResult(TResultOp::WorkModeSwitch, result, ui->Memo1);
    return result;
}

int TForm1::SocketCreate(quint8 protocol, int localPort, int remotePort, const QByteArray& address)
{
    // Data layout: one protocol byte, two bytes for the local port, two for the remote port, then
    // the address bytes.
    const QByteArray data = QByteArray(1, char(protocol)) + WordToBytes(quint16(localPort)) +
                            WordToBytes(quint16(remotePort)) + address;
    return requestAck(CmdSocketCreate, data);
}

int TForm1::SocketConnect(int socket)
{
    return requestAck(CmdSocketConnect, WordToBytes(quint16(socket)));
}

int TForm1::SocketDisconnect(int socket)
{
    return requestAck(CmdSocketDisconnect, WordToBytes(quint16(socket)));
}

int TForm1::SocketClose(int socket)
{
    return requestAck(CmdSocketClose, WordToBytes(quint16(socket)));
}

int TForm1::SocketSend(int socket, const QByteArray& data)
{
    const int result = requestAck(CmdSocketSend, WordToBytes(quint16(socket)) + data);
    showResult(TResultOp::SocketSend, result, ui->Memo1);
    return result;
}

QByteArray TForm1::SocketReceive(int socket)
{
    SendData(BuildFrame(CmdSocketReceive, WordToBytes(quint16(socket))));
    // Waits up to 4 s; a failure text is shown and logged, and whatever data the check yields is
    // returned.
    const TSocketReply reply = CheckSocketReply(ReceiveReply(4000));
    if (!reply.FailText.isEmpty()) {
        setResultPanel(reply.FailText);
        AppendLine(ui->Memo1, resultPanel());
    }
    return reply.Data;
}

void TForm1::N6Click(QObject*)
{
    if (RequestRunning())
        return;
    if (!checkChannel())
        return;
    // On cancel nothing is sent, yet the panel's current text is still logged and WorkMode is
    // still reset.
    if (DialogService::current().askOkCancel(QStringLiteral("提示"),
                                             QStringLiteral("真的要复位设备吗？"))) {
        writeResult(TResultOp::Reset, ResetDevice());
    }
    AppendLine(ui->Memo1, resultPanel());
    // With WorkMode at 0, the next SwitchWorkMode to a non-zero mode sends its enter command
    // again.
    WorkMode = 0;
}

void TForm1::N1Click(QObject*)
{
    if (RequestRunning())
        return;
    if (!checkChannel())
        return;
    if (DialogService::current().askOkCancel(QStringLiteral("提示"),
                                             QStringLiteral("真的要恢复出厂默认设置吗？"))) {
        writeResult(TResultOp::RestoreDefaults, RestoreDefaults());
    }
    AppendLine(ui->Memo1, resultPanel());
}

void TForm1::N3Click(QObject* Sender)
{
    if (RequestRunning())
        return;
    DialogService::current().showMessage(
        ApplicationCaption(), QStringLiteral("请先将DTU断电，点击确定按钮(OK)后，立即给DTU上电"));
    // Forces 38400 baud and 8N1; Button3Click then opens a closed port with them, or closes an
    // open one.
    if (ui->ComboBox1->currentText() != QStringLiteral("38400"))
        ui->ComboBox1->setCurrentText(QStringLiteral("38400"));
    if (ui->ComboBox6->currentText() != QStringLiteral("8N1"))
        ui->ComboBox6->setCurrentText(QStringLiteral("8N1"));
    Button3Click(Sender);
    // Resetting WorkMode makes SwitchWorkMode(1) actually send, and N2Click follows only for a
    // non-negative result.
    WorkMode = 0;
    if (SwitchWorkMode(1) >= 0)
        N2Click(Sender);
}

void TForm1::Button6Click(QObject*)
{
    if (RequestRunning())
        return;
    const int value = GetSignalQuality();
    // A negative value means the read failed.
    AppendLine(ui->Memo4, value < 0 ? QStringLiteral("信号读取失败")
                                    : QStringLiteral("DTU CSQ=%1").arg(value));
}

void TForm1::Button9Click(QObject*)
{
    if (RequestRunning())
        return;
    // An empty status line means nothing is logged.
    const QString line = DtuStatusLine(GetDtuStatus());
    if (!line.isEmpty())
        AppendLine(ui->Memo4, line);
}

void TForm1::Button10Click(QObject*)
{
    if (RequestRunning())
        return;
    const QString entry = ui->ComboBox3->currentText();
    if (entry.isEmpty()) {
        DialogService::current().showMessage(ApplicationCaption(),
                                             QStringLiteral("请选择一个状态!"));
        return;
    }
    // An entry with no known state sends nothing.
    const auto state = DtuStateForEntry(entry);
    if (!state)
        return;
    showResult(TResultOp::SetDtuState, SetDtuStatus(*state), ui->Memo1);
}

void TForm1::Button14Click(QObject*)
{
    if (RequestRunning())
        return;
    const QByteArray version = GetDtuVersion();
    // After the failure line, the version line is still logged, with empty text.
    if (version.isEmpty())
        AppendLine(ui->Memo4, QStringLiteral("DTU版本号读取失败"));
    AppendLine(ui->Memo4, QStringLiteral("DTU版本号=") + FromGbk(version));
}

void TForm1::Button19Click(QObject*)
{
    if (RequestRunning())
        return;
    const QByteArray clock = GetDeviceClock();
    // An empty reply counts as a failed read; the clock text is logged below either way.
    setResultPanel(clock.isEmpty() ? QStringLiteral("设备时钟读取失败")
                                   : QStringLiteral("设备时钟读取成功"));
    AppendLine(ui->Memo4, resultPanel());
    AppendLine(ui->Memo4, FromGbk(clock));
}

void TForm1::Button20Click(QObject*)
{
    if (RequestRunning())
        return;
    showResult(TResultOp::SetClock, SetDeviceClock(), ui->Memo4);
}

} // namespace orvane

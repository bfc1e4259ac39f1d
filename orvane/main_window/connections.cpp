// The two ways to the DTU: the port button with its baud-rate and format
// choices, and the TCP maintenance connection.

#include "main_window/main_window.h"
#include "ui_Unit1.h"

#include "core/settings.h"
#include "main_window/program_state.h"
#include "memo_lines.h"
#include "port_texts.h"

#include <QJsonValue>

namespace orvane {

void TForm1::setPortGroupColour(bool open)
{
    const QString colour =
        open ? QStringLiteral("rgb(180, 220, 240)") : QStringLiteral("rgb(172, 196, 213)");
    ui->GroupBox2->setStyleSheet(
        QStringLiteral("QGroupBox#GroupBox2 { background-color: %1; }").arg(colour));
    ui->Panel16->setStyleSheet(
        QStringLiteral("QFrame#Panel16 { background-color: %1; }").arg(colour));
}

void TForm1::Button3Click(QObject*)
{
    // Any use of the port button sets UserLevel to 1.
    UserLevel = 1;
    // -1 while the extended tab is shown, so the SelectChannel call at the end always sees a
    // change and sends the select command for MainChannel.
    CurrentChannel = tabShown(ui->TabSheet5) ? -1 : MainChannel;

    // The button toggles, so a press on an open port only closes it.
    if (XMODEM1.Opened()) {
        XMODEM1.Close();
        ui->Button3->setText(QStringLiteral("打开串口"));
        ui->StatusBar1->setPanelText(1, QStringLiteral("串口未打开"));
        setPortGroupColour(false);
        return;
    }

    const QString port = ui->Edit1->text();
    // A failure to open, whether thrown or reported by Opened(), only writes the failure to the
    // status bar.
    try {
        XMODEM1.SetDeviceName(port.toStdString());
        ApplyPortTexts(XMODEM1, ui->ComboBox1->currentText(), ui->ComboBox6->currentText());
        XMODEM1.Open();
        if (XMODEM1.Opened()) {
            ui->StatusBar1->setPanelText(
                1, port + QStringLiteral("打开成功,BaudRate=") + ui->ComboBox1->currentText() +
                       QStringLiteral(",参数=") + ui->ComboBox6->currentText());
            // Only after a successful open are the port and its settings written back into the
            // loaded definition file.
            if (ConfigRoot) {
                ConfigRoot->Json.Root.insert(QStringLiteral("Comport"), port);
                ConfigRoot->Json.Root.insert(QStringLiteral("Baudrate"),
                                             ui->ComboBox1->currentText());
                ConfigRoot->Json.Root.insert(QStringLiteral("ComOption"),
                                             ui->ComboBox6->currentText());
                SaveConfigFile();
            }
        } else {
            ui->StatusBar1->setPanelText(1, port + QStringLiteral("打开失败"));
        }
    } catch (...) {
        ui->StatusBar1->setPanelText(1, port + QStringLiteral("打开失败"));
    }

    if (XMODEM1.Opened()) {
        ui->Button3->setText(QStringLiteral("关闭串口"));
        setPortGroupColour(true);
    }
    SelectChannel(MainChannel);
}

void TForm1::ComboBox1Change(QObject* Sender)
{
    // An open port is closed by this call, not reopened with the new rate; a closed port opens
    // with it.
    Button3Click(Sender);
}

void TForm1::ComboBox6Change(QObject* Sender)
{
    Button3Click(Sender);
}

void TForm1::ComboBox6KeyPress(QObject*, QChar& Key)
{
    // Clearing the key discards typed characters, so the format can only be chosen from the list.
    Key = QChar();
}

void TForm1::CheckBox1Click(QObject*)
{
    const bool show = ui->CheckBox1->isChecked();
    ui->panel3->setVisible(show);
    // CheckBox4 goes to y 472 while the panel is shown and to 588 while it is hidden.
    ui->CheckBox4->move(ui->CheckBox4->x(), show ? 472 : 588);
}

void TForm1::Button15Click(QObject*)
{
    // Pressing again on a standing connection does nothing; Open also ignores an attempt that is
    // already in progress.
    if (ClientSocket1.Active())
        return;
    ClientSocket1.Host = ui->Edit8->text();
    ClientSocket1.Port = MaintenancePort;
    ClientSocket1.Open();
}

void TForm1::Button18Click(QObject*)
{
    if (ClientSocket1.Active())
        ClientSocket1.Close();
}

void TForm1::ClientSocket1Connecting(QObject*)
{
    ui->Label10->setText(QStringLiteral("TCP维护端口连接中..."));
}

void TForm1::ClientSocket1Connect(QObject*)
{
    // The configured login is sent as soon as the connection stands; without one, the log says it
    // is not configured and nothing is sent.
    if (const auto login = settings::TcpLogin())
        ClientSocket1.SendBuf(*login);
    else
        AppendLine(ui->Memo1, settings::NotConfiguredText(settings::TcpLoginKey,
                                                          QStringLiteral("TCP维护登录口令")));
    ui->Label10->setText(QStringLiteral("TCP维护端口连接成功"));
}

void TForm1::ClientSocket1Disconnect(QObject*)
{
    // Reached only when a connection that stood ends, since a failed attempt emits no Disconnect.
    ui->Label10->setText(QStringLiteral("TCP维护端口连接失败"));
}

void TForm1::ClientSocket1Error(QObject*)
{
    // Cleared, so the socket neither raises nor shows anything.
    ClientSocket1.ErrorCode = 0;
}

} // namespace orvane

// Opening and closing the port from the port group.

#include "core/port_settings.h"
#include "main_window/main_window.h"
#include "ui_Unit1.h"

namespace tessivo {

void TForm1::Button6Click(QObject*)
{
    if (XComm1.Opened())
        XComm1.Close();
    const QString port = ui->Edit1->text();
    try {
        XComm1.SetDeviceName(port.toStdString());
        ApplyPortTexts(XComm1, ui->ComboBox2->currentText(), ui->ComboBox6->currentText());
        XComm1.Open();
        if (XComm1.Opened())
            setPortState(port + QStringLiteral("打开成功,BaudRate=") +
                         ui->ComboBox2->currentText() + QStringLiteral(",参数=") +
                         ui->ComboBox6->currentText());
        else
            setPortState(port + QStringLiteral("打开失败"));
    } catch (...) {
        // Also for an open that raised after the device was opened: the port
        // then stays open with its earlier line settings.
        setPortState(port + QStringLiteral("打开失败"));
    }
}

void TForm1::Button7Click(QObject*)
{
    XComm1.Close();
    setPortState(QStringLiteral("串口已经关闭"));
}

} // namespace tessivo

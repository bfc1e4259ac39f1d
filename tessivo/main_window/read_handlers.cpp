// Read requests: the read button (and every collection tick), and the two
// hidden reads that reopen the port themselves.

#include "core/hex_text.h"
#include "core/reply_decoding.h"
#include "core/requests.h"
#include "local_wait.h"
#include "main_window/main_window.h"
#include "ui_Unit1.h"

namespace tessivo {

namespace {

// The selected entry of an editable list: the entry whose text is shown, -1 for none.
int SelectedPosition(const QComboBox& box)
{
    return box.findText(box.currentText(), Qt::MatchExactly);
}

void CloseQuietly(TXComm& comm)
{
    try {
        comm.Close();
    } catch (...) {
    }
}

} // namespace

void TForm1::Button1Click(QObject*)
{
    if (!XComm1.Opened()) {
        appendTraffic(QStringLiteral("串口未打开!"));
        return;
    }
    try {
        ReadRequestChoice choice;
        choice.position = SelectedPosition(*ui->ComboBox1);
        choice.registerAddress = ui->CheckBox2->isChecked();
        choice.registerText = ui->Edit2->text();
        choice.allData = ui->exinfo->isChecked();
        choice.temperature = ui->CheckBox1->isChecked();
        const std::string request = BuildReadRequest(choice);
        XComm1.SendString(request);
        appendTraffic(QLatin1Char('[') + nowText() + QStringLiteral("] 发送: ") +
                      StrToHexText(request));
    } catch (...) {
        // No message: the port is closed and the next read says "串口未打开!".
        CloseQuietly(XComm1);
    }
}

void TForm1::Button2Click(QObject*)
{
    try {
        if (XComm1.Opened())
            XComm1.Close();
        XComm1.SetDeviceName(ui->Edit1->text().toStdString());
        XComm1.Open();
        const std::string request = SixRegisterRequest(SelectedPosition(*ui->ComboBox1));
        XComm1.SendString(request);
        appendTraffic(QStringLiteral("send:") + StrToHexText(request));
    } catch (...) {
        CloseQuietly(XComm1);
    }
}

void TForm1::Button3Click(QObject*)
{
    try {
        if (XComm1.Opened())
            XComm1.Close();
        XComm1.SetDeviceName(ui->Edit1->text().toStdString());
        XComm1.Open();
        const std::string request = CurrentValueRequest();
        XComm1.SendString(request);
        appendTraffic(QStringLiteral("send:") + StrToHexText(request));
        // The window stays live while it waits, so the reply poll may take the
        // reply first; then the 200 passes run out without the current lines. A
        // port closed meanwhile makes the read raise, which ends the wait.
        for (int pass = 0; pass < 200; ++pass) {
            ProcessPendingEvents();
            WaitProcessingEvents(200);
            std::string reply;
            if (XComm1.ReadString(reply)) {
                for (const QString& line : CurrentValueLines(reply))
                    appendTraffic(line);
                break;
            }
        }
    } catch (...) {
    }
    CloseQuietly(XComm1);
}

} // namespace tessivo

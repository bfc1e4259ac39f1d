// The transparent-transmission page: raw sends a chosen number of times, and
// the background receive poll that shows what the DTU sends outside a request.

#include "main_window/main_window.h"
#include "ui_Unit1.h"

#include "core/file_send.h"
#include "core/hex_text.h"
#include "core/transparent_lines.h"
#include "filetest/filetest.h"
#include "int_text.h"
#include "local_wait.h"
#include "locale_time.h"
#include "main_window/program_state.h"
#include "memo_lines.h"

#include <QTime>

namespace orvane {

namespace {
// The counters wrap around as 32-bit integers do.
void AddCount(std::int32_t& counter, qsizetype count)
{
    // Adds in unsigned arithmetic and converts back, so going past the top wraps instead of
    // overflowing a signed int: 2147483647 plus 1 gives -2147483648.
    counter = std::int32_t(std::uint32_t(counter) + std::uint32_t(count));
}

QString TimeText()
{
    return LongTimeText(QTime::currentTime());
}
} // namespace

void TLineGet::Clear()
{
    Buffer.clear();
}

void TLineGet::ShowReceived()
{
    // Writes the whole buffer as one log line, with a hex dump as well when CheckBox2 is on, then
    // counts the bytes and drops them, so each call shows only the bytes added since the last one.
    AppendLine(Form1->ui->Memo2,
               ReceiveLogLine(TimeText(), Buffer, Form1->ui->CheckBox2->isChecked()));
    AddCount(ReceivedBytes, Buffer.size());
    Buffer.clear();
}

void TForm1::Button8Click(QObject*)
{
    if (!checkChannel())
        return;
    const bool hexMode = ui->CheckBox2->isChecked();
    QByteArray bytes = InputTextBytes(ui->Memo3->toPlainText());
    if (hexMode)
        bytes = HexInputBytes(bytes);
    // Empty input sends and logs nothing, and so does hex input with no full digit pair; the count
    // text is read only after this check.
    if (bytes.isEmpty())
        return;

    const QString countText = ui->ComboBox2->currentText();
    // StrToInt throws std::invalid_argument on text that is not an integer; a count of 0 or less
    // sends nothing but still logs the line and clears the input.
    const int count = StrToInt(countText);
    // Closing the window ends the loop, as it ends a reply wait.
    for (int i = 0; i < count && !AbortFlag; ++i) {
        SendRawLogged(bytes);
        AddCount(SentBytes, bytes.size());
        // Lets queued events run between sends, so the window stays live and a close can set
        // AbortFlag.
        ProcessPendingEvents();
    }
    AppendLine(ui->Memo2, SendLogLine(TimeText(), bytes, hexMode, countText));
    ui->Memo3->clear();
}

void TForm1::Memo3KeyPress(QObject*, QChar& Key)
{
    if (ui->CheckBox2->isChecked() && !HexKeyAllowed(Key))
        Key = QChar();
}

void TForm1::ComboBox2KeyPress(QObject*, QChar& Key)
{
    // Every typed key is cleared, so the count comes from the list's own entries.
    Key = QChar();
}

void TForm1::CheckBox2Click(QObject*)
{
    ui->GroupBox1->setTitle(InputGroupCaption(ui->CheckBox2->isChecked()));
}

void TForm1::Button7Click(QObject*)
{
    SentBytes = 0;
    ReceivedBytes = 0;
}

void TForm1::suiButton15Click(QObject*)
{
    if (frmFileTest) {
        frmFileTest->show();
        frmFileTest->raise();
        frmFileTest->activateWindow();
    }
}

void TForm1::AppendTransparentSendLine(const QByteArray& block)
{
    AppendLine(ui->Memo2, FileBlockSendLine(LongTimeText(QTime::currentTime()), block,
                                            ui->CheckBox2->isChecked()));
}

void TForm1::Timer1Timer(QObject*)
{
    if (!ChannelOpen())
        return;
    try {
        // A running reply wait owns the channel's bytes.
        QByteArray bytes;
        // ReceiveData runs only when no reply wait is running, so the poll leaves the channel's
        // bytes unread during a wait; outside work mode 0 the bytes are read but not shown in
        // Memo2.
        if (ReplyWaitsRunning == 0 && ReceiveData(bytes)) {
            if (UserLevel == 1)
                AppendLine(ui->Memo1, QStringLiteral("上行：") + BytesToLogHex(bytes));
            if (WorkMode == 0) {
                LineGet->Buffer += bytes;
                LineGet->ShowReceived();
            }
        }
    } catch (...) {
        // On any failure the port is closed and any error from closing it is dropped; the status
        // line below is still written.
        try {
            if (XMODEM1.Opened())
                XMODEM1.Close();
        } catch (...) {
        }
    }
    ui->StatusBar2->setPanelText(0, CounterText(ReceivedBytes, SentBytes));
}

} // namespace orvane

#pragma once
// The file send test window TfrmFileTest; its stored layout is ui/filetest.ui.
// It is created hidden at start-up and lives until the program ends. It sends
// a chosen file raw to the DTU, one block of the chosen length per interval,
// through the main window's raw sender, and logs each block in its own log and
// in the transparent test's log.
//
// States: idle (nothing open), ready (file open, not started), sending (timer
// on between ticks; an interval of 0 arms nothing, so nothing is sent until
// the stop).

#include <QFile>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace orvane {

namespace Ui {
class TfrmFileTest;
}

class TfrmFileTest;
// The window; set while it exists.
extern TfrmFileTest* frmFileTest;

class TfrmFileTest : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFileTest(QWidget* parent = nullptr);
    ~TfrmFileTest() override;

    // Paces the blocks; off at start.
    QTimer Timer2;

    void btOpenFileClick(QObject* Sender);
    void btSendFileClick(QObject* Sender);
    void Timer2Timer(QObject* Sender);
    void btStopSendClick(QObject* Sender);
    void CheckBox1Click(QObject* Sender);
    void edintevalKeyPress(QObject* Sender, QChar& Key);
    void edPackLenKeyPress(QObject* Sender, QChar& Key);
    // Logs the block in the window's log and sends it raw; true when the
    // channel took all of it.
    bool SendFileBlock(const QByteArray& block);

private:
    // Arms Timer2 for one interval; an interval of 0 arms nothing.
    void armTimer();
    // Appends one line to the window's log; an empty line counts as a line.
    void appendLog(const QString& line);
    // Back to idle: the timer off, the file closed, open enabled, stop disabled.
    void endSending();

    std::unique_ptr<Ui::TfrmFileTest> ui;
    // The file being sent, opened for reading only.
    QFile SendFile;
    // The receive file that CheckBox1 creates; nothing writes into it.
    QFile ReceiveFile;
    // Seconds between blocks and bytes per block, taken at the start.
    int SendInterval = 0;
    int PacketLength = 0;
    // The log holds one empty line that its document cannot tell from no text.
    bool emptyFirstLine_ = false;
    bool appendingLog_ = false;
};

} // namespace orvane

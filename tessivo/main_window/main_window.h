#pragma once
// Tessivo's main window: class TForm1 of module Unit1 (stored layout ui/Unit1.ui).
// Port settings, transmitter choice, record list, traffic log, timed
// collection and the record viewer button. Where each concern lives:
//   main_window/main_window.cpp   construction, the start values, the outer size kept
//                                 to the stored one, connections, the memos' line
//                                 adding, the traffic log, the record viewer (Button8Click)
//   main_window/port_handlers.cpp open and close the port (Button6Click, Button7Click)
//   main_window/read_handlers.cpp read requests (Button1Click; hidden Button2Click, Button3Click)
//   main_window/reply_poll.cpp    the 200 ms reply poll, the record list and the data log
//                                 (the previous run's file kept, said in the traffic log)
//   main_window/collection.cpp    timed collection (Button4Click, Button5Click, Timer2Timer)
//   record_viewer/record_viewer.*  the record viewer TForm2 (module Unit2, ui/Unit2.ui)
//   core/                         what needs no widget: CRC (modbuscrc), hex text, request
//                                 shapes, reply decoding, port and period texts, the data
//                                 log file, XComm1's stored settings

#include "XComDrv.h"
#include "core/data_log.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSize>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

namespace tessivo {

namespace Ui {
class TForm1;
}
class TForm2;

// Start values of the two timers: the reply poll runs from start-up, the
// collection waits for its start button.
inline constexpr int kReplyPollMs = 200;
inline constexpr int kStoredCollectionMs = 300000;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // viewer: the record viewer that Button8Click fills and shows.
    explicit TForm1(TForm2* viewer = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    void SetViewer(TForm2* viewer);
    // The clock of the time stamps (the local time unless replaced).
    void SetClock(Clock clock) { clock_ = std::move(clock); }
    TXComm& XComm() { return XComm1; }

    // Handlers, bound in connectEvents().
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void Button6Click(QObject* Sender);
    void Button7Click(QObject* Sender);
    void Button8Click(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    void Timer2Timer(QObject* Sender);
    void XComm1Data(TCustomComm* Sender, std::uint32_t Received);

protected:
    bool event(QEvent* e) override;

private:
    void fitOuterSize();
    void configureComm();
    void connectEvents();
    QString nowText() const;
    static void AddLine(QPlainTextEdit& memo, const QString& line);
    void appendTraffic(const QString& line);
    void trimTraffic();
    void appendRecord(const QString& record);
    void setPortState(const QString& text);

    std::unique_ptr<Ui::TForm1> ui;
    QTimer Timer1;
    QTimer Timer2;
    QPointer<TForm2> Form2;
    Clock clock_ = [] { return QDateTime::currentDateTime(); };
    RecordListFile dataLog_;
    bool appendingRecord_ = false;
    QSize outerSize_;         // the stored layout's size: the outer size, frame included
    QSize fittedFrame_{0, 0}; // the frame that the inside was last fitted to

    // Last member: freed first, so its event deliveries never meet a half-gone window.
    TXComm XComm1;
};

} // namespace tessivo

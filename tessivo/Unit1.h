#pragma once
// Tessivo's main window: port settings, transmitter choice, record list,
// traffic log, timed collection and the record viewer button.
//   Unit1.cpp          construction, the serial component's stored settings,
//                      connections, the traffic log, the record viewer
//   port_handlers.cpp  open and close the port (Button6Click, Button7Click)
//   read_handlers.cpp  read requests (Button1Click; hidden Button2Click, Button3Click)
//   reply_poll.cpp     the 200 ms reply poll, the record list and the data log
//   collection.cpp     timed collection (Button4Click, Button5Click, Timer2Timer)

#include "XComDrv.h"
#include "data_log.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

namespace Ui {
class TForm1;
}
class TForm2;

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

private:
    void configureComm();
    void connectEvents();
    QString nowText() const;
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
    // Last member: freed first, so its event deliveries never meet a half-gone window.
    TXComm XComm1;
};

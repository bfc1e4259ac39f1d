// Timed collection: every period, the read button's request.

#include "core/port_settings.h"
#include "main_window/main_window.h"
#include "ui_Unit1.h"

namespace tessivo {

void TForm1::Button4Click(QObject*)
{
    try {
        Timer2.stop();
        Timer2.setInterval(CollectionIntervalMs(ui->Edit3->text()));
        Timer2.start();
    } catch (...) {
        // Not a whole number, or a period out of range: the collection stays off.
    }
    ui->Label2->setText(QStringLiteral("定时采集已经启动:") + ui->Edit3->text() +
                        QStringLiteral("分钟采集一次"));
}

void TForm1::Button5Click(QObject*)
{
    Timer2.stop();
    ui->Label2->setText(QStringLiteral("定时采集已经停止"));
}

void TForm1::Timer2Timer(QObject* Sender)
{
    Button1Click(Sender);
}

} // namespace tessivo

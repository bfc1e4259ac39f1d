// Orvane's start-up: the application, the hand-over of the serial
// component's events, and the three windows.

#include "filetest/filetest.h"
#include "iocfg/iocfg.h"
#include "main_window/main_window.h"

#include "dialog_service.h"
#include "qt_handover.h"
#include "quit_on_signals.h"

#include <QApplication>

namespace orvane {

int OrvaneMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    SetApplicationTitle(QStringLiteral("参数配置程序"));
    UiHandover handover;
    // SIGTERM, SIGINT, SIGHUP end the program as a window close does, releasing the port.
    QuitOnSignals quitOnSignals;

    TForm1 Form1;
    Form1.show();
    // Hidden until their features ask for them; they live until the program ends.
    TForm2 Form2;
    TfrmFileTest frmFileTest;
    EndProgramWithMainWindow(Form1);

    return quitOnSignals.Exec();
}

} // namespace orvane

int main(int argc, char** argv)
{
    return orvane::OrvaneMain(argc, argv);
}

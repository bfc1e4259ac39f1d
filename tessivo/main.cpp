// Tessivo's start-up: the application (its title left unset, so error boxes
// carry the executable's name), the main window and the hidden record viewer.

#include "main_window/main_window.h"
#include "qt_handover.h"
#include "quit_on_signals.h"
#include "record_viewer/record_viewer.h"

#include <QApplication>

int TessivoMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    UiHandover handover;
    // SIGTERM, SIGINT, SIGHUP end the program as a window close does, releasing the port.
    QuitOnSignals quitOnSignals;
    tessivo::TForm1 Form1;
    tessivo::TForm2 Form2;
    Form1.SetViewer(&Form2);
    Form1.show();
    return quitOnSignals.Exec();
}

int main(int argc, char** argv)
{
    return TessivoMain(argc, argv);
}

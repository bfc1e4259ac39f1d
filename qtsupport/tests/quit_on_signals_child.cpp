// A program in miniature for the signal test: it opens the serial port named on
// its command line as the programs do (the component held until the window's
// event loop has ended), shows a window, says "ready" and runs its event loop.
// With "--without-handler" it leaves the signals their default action.

#include "UiHandover.h"
#include "XComDrv.h"
#include "quit_on_signals.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const bool withHandler = !(argc > 2 && std::strcmp(argv[2], "--without-handler") == 0);
    QApplication app(argc, argv);
    UiHandover handover;
    std::unique_ptr<QuitOnSignals> quit;
    if (withHandler)
        quit = std::make_unique<QuitOnSignals>();
    TXComm comm;
    comm.SetDeviceName(argv[1]);
    try {
        comm.Open();
    } catch (const EDeviceError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 3;
    }
    QWidget window;
    window.show();
    std::printf("ready\n");
    std::fflush(stdout);
    const int rc = app.exec();
    return rc;
}

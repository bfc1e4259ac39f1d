// A program in miniature for the signal test: it opens the serial port named on
// its command line as the programs do (the component held until the window's
// event loop has ended), shows a window, says "ready" and runs its event loop.
// With "--without-handler" it leaves the signals their default action. With
// "--box-before-loop" it says "ready" from a modal box shown before its main
// loop starts (as a box shown while a window is built), with "--box-in-loop"
// from a modal box shown from within its main loop. Both boxes have Yes and No
// and no escape button, so they refuse to be closed.

#include "XComDrv.h"
#include "qt_handover.h"
#include "quit_on_signals.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {
void SayReady()
{
    std::printf("ready\n");
    std::fflush(stdout);
}

// A modal box that says "ready" once its own loop runs.
void ShowBox()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("child"), QStringLiteral("box"),
                    QMessageBox::Yes | QMessageBox::No);
    QTimer::singleShot(0, &box, SayReady);
    box.exec();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    bool withHandler = true, boxBeforeLoop = false, boxInLoop = false;
    for (int i = 2; i < argc; ++i) {
        withHandler = withHandler && std::strcmp(argv[i], "--without-handler") != 0;
        boxBeforeLoop = boxBeforeLoop || std::strcmp(argv[i], "--box-before-loop") == 0;
        boxInLoop = boxInLoop || std::strcmp(argv[i], "--box-in-loop") == 0;
    }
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
    if (boxBeforeLoop)
        ShowBox();
    window.show();
    if (boxInLoop)
        QTimer::singleShot(0, &window, ShowBox);
    else if (!boxBeforeLoop)
        SayReady();
    return quit ? quit->Exec() : app.exec();
}

// The serial component's deliveries reach a Qt event loop's thread.

#include "XComDrv.h"
#include "qt_handover.h"

#include "testing/pty_pair.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using serial_testing::PtyPair;

// Kept at namespace scope so the argc that QCoreApplication holds by reference, and argv, outlive
// the application.
int argc = 1;
char arg0[] = "qtsupport_test";
char* argv[] = {arg0, nullptr};

TEST(UiHandover, OnDataRunsInTheEventLoopOfTheUiThread)
{
    QCoreApplication app(argc, argv);
    // Created after the application and before the port opens; OnData is expected to arrive
    // through it on the thread that runs app.exec().
    UiHandover handover;
    PtyPair pty;
    TXComm comm;
    comm.SetDeviceName(pty.path);
    std::vector<std::uint32_t> counts;
    bool onUiThread = false;
    comm.OnData = [&](TCustomComm* c, std::uint32_t n) {
        onUiThread = QThread::currentThread() == app.thread();
        counts.push_back(n);
        // Bytes may come in more than one delivery; the loop quits once a delivery reports at
        // least 5.
        if (n >= 5) {
            EXPECT_EQ(c->QueueCount(0), n) << "the bytes stay queued";
            app.quit();
        }
    };
    ASSERT_TRUE(comm.Open());
    // The write is queued so it happens only once exec is running; the 5000 ms timer ends the loop
    // with code 1 if no delivery has quit it by then.
    QTimer::singleShot(0, &app, [&] { pty.Write("hello"); });
    QTimer::singleShot(5000, &app, [&] { app.exit(1); });
    EXPECT_EQ(app.exec(), 0) << "no delivery reached the event loop";
    EXPECT_TRUE(onUiThread);
    ASSERT_FALSE(counts.empty());
    // The last delivery must report all five bytes queued, and ReadString then takes them out as
    // "hello".
    EXPECT_EQ(counts.back(), 5u);
    std::string text;
    EXPECT_TRUE(comm.ReadString(text));
    EXPECT_EQ(text, "hello");
    comm.Close();
}

} // namespace

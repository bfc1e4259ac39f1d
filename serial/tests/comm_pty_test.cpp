// The component on real pseudo-terminals, the far side checked on the master.

#include "XComDrv.h"
#include "handover.h"
#include "testing/process_probe.h"
#include "testing/pty_pair.h"
#include "testing/recording_comm_api.h"

#include <gtest/gtest.h>

#include <sys/file.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

using namespace commapi;
using namespace serial_testing;

namespace {

// Runs queued hand-overs until pred holds or the time-out passes.
template <typename P>
bool DrainUntil(P pred, int timeoutMs = 2000)
{
    const auto start = std::chrono::steady_clock::now();
    // Polls pred and drains the UI dispatcher between checks, so hand-overs queued for the test
    // thread run here. The 2 ms sleep keeps the loop from spinning. pred is tested once more after
    // the loop, so a condition that turned true on the last pass still counts.
    while (!pred() && ElapsedMs(start) < timeoutMs) {
        UiDispatcher::Instance().Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

// Runs body on a thread of its own; a body that has not returned after timeoutMs
// is a hang: the failure is reported and the process ends, since the stuck
// thread can be neither joined nor left behind.
void RunOrFailOnHang(const std::function<void()>& body, int timeoutMs = 5000)
{
    // The packaged_task stores any exception thrown by body in the future, so done.get() rethrows
    // it on the test thread after the join.
    std::packaged_task<void()> task(body);
    auto done = task.get_future();
    std::thread t(std::move(task));
    // On a time-out the thread is still inside body. Destroying a joinable std::thread would call
    // std::terminate, so the process is ended instead.
    if (done.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        ADD_FAILURE() << "did not return within " << timeoutMs << " ms";
        // std::_Exit runs no exit handlers and flushes no streams, so buffered output such as the
        // failure just added is flushed here first.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    t.join();
    done.get();
}

class CommPty : public ::testing::Test {
protected:
    PtyPair pty;
    // Declared after pty, so comm is destroyed first and its port closes before the pty pair's
    // ends do.
    TXComm comm;

    void SetUp() override
    {
        // An empty path means no pty pair could be made. A fatal failure in SetUp keeps the test
        // body from running.
        ASSERT_FALSE(pty.path.empty());
        comm.SetDeviceName(pty.path);
    }
};

TEST_F(CommPty, OpenGivesTheLineSettingsOnTheFarSide)
{
    // Each case gives a full line format for a fresh port, plus the termios speed constant the far
    // side must then report.
    struct Case {
        TBaudRate rate;
        std::uint32_t custom;
        TDataBits bits;
        TParity parity;
        TStopBits stop;
        speed_t speed;
    };
    // brCustom takes its rate from custom (230400 here, expected as B230400). The named rates pass
    // 0 there.
    const Case cases[] = {
        {br9600, 0, db8, paNone, sb1, B9600},         {br115200, 0, db8, paEven, sb1, B115200},
        {brCustom, 230400, db7, paOdd, sb2, B230400}, {br57600, 0, db5, paMark, sb1p5, B57600},
        {br110, 0, db8, paSpace, sb2, B110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " " << c.custom);
        // A new port per case, so each Open applies a complete format. It is closed at the end of
        // the iteration, before the next case opens the same slave.
        TXComm port;
        port.SetDeviceName(pty.path);
        port.SetBaudRate(c.rate);
        port.SetBaudValue(c.custom);
        port.DataControl().SetDataBits(c.bits);
        port.DataControl().SetParity(c.parity);
        port.DataControl().SetStopBits(c.stop);
        ASSERT_TRUE(port.Open());
        const termios t = pty.FarSide();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        // The pty driver itself forces CS8 and clears PARENB on every change, so
        // data bits and parity enable cannot be seen here; the parity kind can.
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        // PARODD is expected for odd and mark, CMSPAR for mark and space. With CMSPAR set, PARODD
        // selects mark rather than space.
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parity == paOdd || c.parity == paMark);
        EXPECT_EQ((t.c_cflag & CMSPAR) != 0, c.parity == paMark || c.parity == paSpace);
        // Both sb1p5 and sb2 expect CSTOPB, since termios offers only one or two stop bits.
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop != sb1);
        // Open must set CLOCAL and CREAD and leave both RTS/CTS and XON/XOFF flow control off.
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
        EXPECT_NE(t.c_cflag & CREAD, 0u);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u) << "no flow control";
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
        port.Close();
    }
}

TEST_F(CommPty, SttySeesTheRateAndFormat)
{
    comm.SetBaudRate(br115200);
    comm.DataControl().SetParity(paOdd);
    comm.DataControl().SetStopBits(sb2);
    ASSERT_TRUE(comm.Open());
    // stty runs as a separate process on the slave path while comm holds it. 2>&1 brings its error
    // text into out, so a skip can show why it failed.
    const std::string cmd = "stty -F " + pty.path + " -a 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    // Output without "speed" means stty printed no settings. In that case the test is skipped, not
    // failed.
    if (out.find("speed") == std::string::npos)
        GTEST_SKIP() << "stty could not open the held port here: " << out;
    EXPECT_NE(out.find("speed 115200 baud"), std::string::npos) << out;
    // The leading space keeps " parodd" from matching "-parodd", and likewise for cstopb and
    // clocal. " -crtscts" demands the negated form.
    EXPECT_NE(out.find(" parodd"), std::string::npos) << out;
    EXPECT_NE(out.find(" cstopb"), std::string::npos) << out;
    EXPECT_NE(out.find(" clocal"), std::string::npos) << out;
    EXPECT_NE(out.find(" -crtscts"), std::string::npos) << out;
}

TEST_F(CommPty, AnUnsupportedFormatRaisesError3)
{
    // db4 makes Open throw code 3, yet the port is left open. The data bits set afterwards go to
    // the open port, and the far side must then read CS8.
    comm.DataControl().SetDataBits(db4);
    try {
        comm.Open();
        FAIL() << "no error";
    } catch (const EDeviceError& e) {
        EXPECT_EQ(e.ErrorCode, 3);
    }
    EXPECT_TRUE(comm.Opened()) << "the port stays open for the caller to close";
    comm.DataControl().SetDataBits(db8);
    EXPECT_EQ(pty.FarSide().c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    comm.Close();
}

TEST_F(CommPty, SendGoesOutInChunksOfTheOutputSize)
{
    // The port is built on a RecordingCommApi, so the sizes of its writes can be checked
    // afterwards.
    RecordingCommApi api;
    TXComm port(nullptr, api);
    port.SetDeviceName(pty.path);
    // 5000 bytes with an output size of 2048 give writes of 2048, 2048 and 904. The test expects
    // one deOutEmpty event per write, three in all.
    port.Buffers().SetOutputSize(2048);
    port.Buffers().SetOutputTimeout(5000);
    int outEmpty = 0;
    port.OnCommEvent = [&](TCustomComm*, TDeviceEvents e) {
        if (e.Contains(deOutEmpty))
            ++outEmpty;
    };
    ASSERT_TRUE(port.Open());
    std::string data(5000, '\0');
    // i * 7 cast to char walks all 256 byte values, zero included, so a path that stops at or
    // alters any byte value shows up.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    std::string received;
    // The master is read at the same time, so the send is not left waiting for room in the pty.
    std::thread reader([&] { received = pty.Read(data.size(), 5000); });
    EXPECT_TRUE(port.SendString(data));
    reader.join();
    EXPECT_EQ(api.WriteSizes(), (std::vector<DWORD>{2048, 2048, 904}));
    EXPECT_EQ(outEmpty, 3);
    EXPECT_EQ(received, data);
}

TEST_F(CommPty, ReadStringNeverWaits)
{
    // The input time-out is set high on purpose. ReadString must still return within 1000 ms on an
    // empty queue, and it empties text (from "x") when it returns false.
    comm.Buffers().SetInputTimeout(5000);
    ASSERT_TRUE(comm.Open());
    std::string text = "x";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(comm.ReadString(text));
    EXPECT_TRUE(text.empty());
    EXPECT_LT(ElapsedMs(start), 1000);
    pty.Write("reply");
    // Waits until all five bytes are counted in queue 0, so the next ReadString takes them in one
    // call.
    ASSERT_TRUE(DrainUntil([&] { return comm.QueueCount(0) == 5; }));
    EXPECT_TRUE(comm.ReadString(text));
    EXPECT_EQ(text, "reply");
}

TEST_F(CommPty, ReadWaitsForTheRestUntilItsTimeOut)
{
    // Read asks for 10 bytes with 4 queued. It waits out the full 300 ms before returning the 4,
    // so the check requires at least 300 ms.
    comm.Buffers().SetInputTimeout(300);
    ASSERT_TRUE(comm.Open());
    pty.Write("1234");
    ASSERT_TRUE(DrainUntil([&] { return comm.QueueCount(0) == 4; }));
    char buf[10];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(comm.Read(buf, 10), 4u);
    const auto waited = ElapsedMs(start);
    EXPECT_GE(waited, 300);
    EXPECT_LT(waited, 2000);
    EXPECT_EQ(std::string(buf, 4), "1234");

    // Second half: 4 bytes queued and 6 more written after 100 ms. Read returns all 10 as soon as
    // they arrive, well inside its 3000 ms time-out.
    comm.Buffers().SetInputTimeout(3000);
    pty.Write("abcd");
    ASSERT_TRUE(DrainUntil([&] { return comm.QueueCount(0) == 4; }));
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty.Write("efghij");
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(comm.Read(buf, 10), 10u);
    EXPECT_LT(ElapsedMs(start), 2000) << "returns as soon as the bytes are read";
    late.join();
    EXPECT_EQ(std::string(buf, 10), "abcdefghij");
}

TEST_F(CommPty, OnDataRunsOnTheDrainingThreadAndTheBytesStayQueued)
{
    const auto self = std::this_thread::get_id();
    std::vector<std::uint32_t> counts;
    TDeviceEvents seen;
    // OnData gets the queued count and runs on the thread that drains the dispatcher, here the
    // test thread. It does not consume the bytes, so 3 stay queued afterwards.
    comm.OnData = [&](TCustomComm*, std::uint32_t n) {
        EXPECT_EQ(std::this_thread::get_id(), self);
        counts.push_back(n);
    };
    comm.OnCommEvent = [&](TCustomComm*, TDeviceEvents e) { seen = seen + e; };
    ASSERT_TRUE(comm.Open());
    pty.Write("abc");
    ASSERT_TRUE(DrainUntil([&] { return !counts.empty() && counts.back() == 3; }));
    EXPECT_EQ(comm.QueueCount(0), 3u);
    EXPECT_TRUE(seen.Contains(deChar));
    EXPECT_FALSE(seen.Contains(deFlag));
    // Any byte adds deChar, but deFlag comes only once "\n" arrives.
    pty.Write("d\n");
    ASSERT_TRUE(DrainUntil([&] { return seen.Contains(deFlag); }))
        << "the event character adds deFlag";
    std::string text;
    // ReadString returns everything still queued: the first three bytes plus "d\n".
    EXPECT_TRUE(comm.ReadString(text));
    EXPECT_EQ(text, "abcd\n");
}

TEST_F(CommPty, ARaisingCallbackEndsDeliveriesAndThePortStaysUsable)
{
    std::atomic<int> calls{0};
    // The handler throws on its first call. Later bytes must produce no more deliveries, yet
    // sending and reading must keep working.
    comm.OnData = [&](TCustomComm*, std::uint32_t) {
        ++calls;
        throw EDeviceError("handler", 99);
    };
    ASSERT_TRUE(comm.Open());
    // Counted after Open, so the port's event thread is included. After the throw, the count must
    // fall by exactly that one thread.
    const std::size_t threadsOpen = ThreadCount();
    pty.Write("a");
    ASSERT_TRUE(DrainUntil([&] { return calls == 1; }));
    EXPECT_TRUE(DrainUntil([&] { return ThreadCount() == threadsOpen - 1; }, 1000))
        << "the event thread ends at once, not at the port's next activity";
    pty.Write("b");
    // Result ignored: this 200 ms wait is meant to time out, after which calls must still be 1.
    DrainUntil([&] { return calls > 1; }, 200);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(comm.SendString("ping"));
    EXPECT_EQ(pty.Read(4), "ping");
    // Both "a" and "b" stay queued, because the throwing handler never read them.
    ASSERT_TRUE(DrainUntil([&] { return comm.QueueCount(0) == 2; }));
    std::string text;
    EXPECT_TRUE(comm.ReadString(text));
    EXPECT_EQ(text, "ab");
}

TEST_F(CommPty, EveryReplyThatTheCallerReadsItselfIsDelivered)
{
    // Request and reply, as both programs talk: the caller takes each reply
    // itself while the event thread sleeps between deliveries.
    std::atomic<int> deliveries{0};
    comm.OnData = [&](TCustomComm*, std::uint32_t) { ++deliveries; };
    comm.Buffers().SetInputTimeout(2000);
    ASSERT_TRUE(comm.Open());
    for (int i = 0; i < 30; ++i) {
        // Taken before the request, so each round demands a delivery that happens after this reply
        // arrives.
        const int before = deliveries;
        ASSERT_TRUE(comm.SendString("?"));
        ASSERT_EQ(pty.Read(1), "?");
        pty.Write("0123456789abcdef");
        char buf[16];
        // The caller takes all 16 bytes itself. The DrainUntil after it still requires a delivery
        // for this reply.
        ASSERT_EQ(comm.Read(buf, sizeof buf), 16u) << "reply " << i;
        ASSERT_TRUE(DrainUntil([&] { return deliveries > before; })) << "reply " << i;
    }
}

TEST_F(CommPty, AStreamLongerThanTheQueueReachesOnDataWholeAndInOrder)
{
    // Each delivery reads what is queued; the queue holds a fraction of the
    // stream, so the event thread waits for the room each read makes.
    std::string received;
    std::atomic<bool> error{false};
    // A 512-byte input queue against a 64 KiB stream, 128 times its size.
    comm.Buffers().SetInputSize(512);
    // The handler reads what is queued during the drain. Any exception sets error, so the wait
    // below ends at once instead of running to its 10 s limit.
    comm.OnData = [&](TCustomComm*, std::uint32_t) {
        std::string text;
        try {
            if (comm.ReadString(text))
                received += text;
        } catch (const std::exception&) {
            error = true;
        }
    };
    ASSERT_TRUE(comm.Open());
    std::string stream(64 * 1024, '\0');
    for (std::size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    // The writer runs on its own thread because the write may not finish until the handler has
    // drained enough of the stream.
    std::thread writer([&] { pty.Write(stream); });
    EXPECT_TRUE(DrainUntil([&] { return received.size() >= stream.size() || error; }, 10000));
    writer.join();
    EXPECT_FALSE(error);
    EXPECT_EQ(received.size(), stream.size());
    // Comparing with == keeps a failure from printing both 64 KiB strings.
    EXPECT_TRUE(received == stream) << "bytes lost, changed or out of order";
}

TEST_F(CommPty, CloseWhileBytesKeepArrivingReturns)
{
    std::atomic<int> deliveries{0};
    comm.OnData = [&](TCustomComm*, std::uint32_t) { ++deliveries; };
    // The count before Open must be matched after Close, so every descriptor the port opened is
    // released.
    const auto fdsBefore = OpenDescriptorCount();
    ASSERT_TRUE(comm.Open());
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            (void)!::write(pty.master, "0123456789", 10);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Result ignored: the close is tested whether or not more than five deliveries came within the
    // default 2000 ms.
    DrainUntil([&] { return deliveries > 5; });
    const auto start = std::chrono::steady_clock::now();
    comm.Close(); // leaves hand-overs in flight to the close
    // Close must return within 3000 ms while bytes keep arriving.
    EXPECT_LT(ElapsedMs(start), 3000);
    stop = true;
    writer.join();
    EXPECT_FALSE(comm.Opened());
    EXPECT_EQ(OpenDescriptorCount(), fdsBefore);
    EXPECT_GT(deliveries, 0);
}

TEST_F(CommPty, APortHeldElsewhereRaises65535)
{
    TXComm other;
    other.SetDeviceName(pty.path);
    ASSERT_TRUE(other.Open());
    try {
        // A second open of a path another port holds throws 65535 with this exact message and
        // leaves comm closed.
        comm.Open();
        FAIL() << "no error";
    } catch (const EDeviceError& e) {
        EXPECT_EQ(e.ErrorCode, 65535);
        EXPECT_EQ(e.Message(), "Cannot open device " + pty.path);
    }
    EXPECT_FALSE(comm.Opened());
    other.Close();
    EXPECT_TRUE(comm.Open()) << "free again after the other closed it";
}

TEST_F(CommPty, AVanishedDeviceGivesTheReadAndWriteErrors)
{
    // Both pty ends are closed by the test below, so the final count is two below this one.
    const auto fdsBefore = OpenDescriptorCount();
    comm.Buffers().SetInputTimeout(2000);
    comm.Buffers().SetOutputTimeout(2000);
    ASSERT_TRUE(comm.Open());
    ::close(pty.slave); // only our port keeps the slave open
    pty.slave = -1;
    pty.CloseMaster(); // the adapter is pulled
    char buf[4];
    auto start = std::chrono::steady_clock::now();
    try {
        // With the queue empty and the device gone, Read throws code 10 within 1500 ms, before its
        // 2000 ms time-out. rfind(prefix, 0) == 0 tests that the message starts with the prefix.
        comm.Read(buf, 4);
        FAIL() << "no read error";
    } catch (const EDeviceError& e) {
        EXPECT_EQ(e.ErrorCode, 10);
        EXPECT_EQ(e.Message().rfind("Unable to read from port. (Win32 error ", 0), 0u) << e.what();
    }
    EXPECT_LT(ElapsedMs(start), 1500);
    start = std::chrono::steady_clock::now();
    try {
        // Writing to the lost device throws code 11, again within 1500 ms.
        comm.SendString("lost");
        FAIL() << "no write error";
    } catch (const EDeviceError& e) {
        EXPECT_EQ(e.ErrorCode, 11);
        EXPECT_EQ(e.Message().rfind("Unable to write to port. (Win32 error ", 0), 0u) << e.what();
    }
    EXPECT_LT(ElapsedMs(start), 1500);
    std::string text;
    // After the loss, ReadString returns false instead of throwing.
    EXPECT_FALSE(comm.ReadString(text));
    comm.Close();
    EXPECT_EQ(OpenDescriptorCount(), fdsBefore - 2) << "the test's own pty ends are closed too";
}

TEST_F(CommPty, CloseOrDestructionFromInsideADeliveryReturns)
{
    {
        TXComm warm; // the sanitizers start helper threads lazily: once before counting
        warm.SetDeviceName(pty.path);
        warm.Open();
    }
    // Four rounds: Synchronize on and off, each ending the port either by Close or by delete from
    // inside the handler.
    for (const bool synchronize : {true, false}) {
        for (const bool destroy : {false, true}) {
            SCOPED_TRACE(testing::Message() << "Synchronize " << synchronize << ", "
                                            << (destroy ? "destroyed" : "closed"));
            // The byte an earlier round left unread would be delivered at once,
            // while Open still runs on this thread (the event thread starts first).
            ASSERT_EQ(tcflush(pty.slave, TCIFLUSH), 0);
            // Baselines are taken for each round after the flush, and must be reached again once
            // the port is gone.
            const std::size_t fds = OpenDescriptorCount();
            const std::size_t threads = ThreadCount();
            std::atomic<int> calls{0};
            std::atomic<bool> returned{false};
            // The port is on the heap so the handler can delete it. port and destroy are captured
            // by value, calls and returned by reference.
            auto* port = new TXComm;
            port->SetDeviceName(pty.path);
            port->SetSynchronize(synchronize);
            // returned is set only after Close or delete has come back inside the delivery, which
            // is what the wait below checks for.
            port->OnData = [&calls, &returned, port, destroy](TCustomComm* sender, std::uint32_t) {
                ++calls;
                if (destroy)
                    delete port;
                else
                    sender->Close();
                returned = true;
            };
            ASSERT_TRUE(port->Open());
            // If Close or delete deadlocks inside the delivery, RunOrFailOnHang ends the run with
            // a failure instead of hanging the suite.
            RunOrFailOnHang(
                [&] {
                    pty.Write("a");
                    EXPECT_TRUE(DrainUntil([&] { return returned.load(); }, 10000));
                },
                15000);
            if (!destroy) {
                EXPECT_FALSE(port->Opened());
            }
            // A second byte must not reach the handler once the port is closed or deleted.
            pty.Write("b");
            DrainUntil([&] { return calls > 1; }, 200);
            EXPECT_EQ(calls, 1) << "no delivery after the close";
            // The event thread ends by itself once the delivery has returned.
            EXPECT_TRUE(DrainUntil(
                [&] { return ThreadCount() <= threads && OpenDescriptorCount() <= fds; }, 10000))
                << ThreadCount() << " threads, " << OpenDescriptorCount() << " descriptors";
            // In the close case the object still exists. OnData is cleared so the reopened port is
            // not closed again, then the port is deleted here.
            if (!destroy) {
                port->OnData = nullptr;
                EXPECT_TRUE(port->Open()) << "the port opens again";
                delete port;
            }
            // The reopened port's descriptors must be gone before the next round takes its
            // baselines.
            ASSERT_TRUE(DrainUntil([&] { return OpenDescriptorCount() <= fds; }, 10000));
        }
    }
}

TEST_F(CommPty, ADeviceLostDuringAReadKeepsTheBytesRead)
{
    // Four bytes queued and a read for 10 with a 3000 ms time-out. The device is lost 150 ms in.
    comm.Buffers().SetInputTimeout(3000);
    ASSERT_TRUE(comm.Open());
    pty.Write("1234");
    ASSERT_TRUE(DrainUntil([&] { return comm.QueueCount(0) == 4; }));
    std::thread unplug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ::close(pty.slave);
        pty.slave = -1;
        pty.CloseMaster();
    });
    char buf[10] = {};
    const auto start = std::chrono::steady_clock::now();
    // The loss ends the wait early and the 4 bytes already queued are still returned.
    EXPECT_EQ(comm.Read(buf, 10), 4u);
    EXPECT_LT(ElapsedMs(start), 2000) << "the loss ends the wait";
    unplug.join();
    EXPECT_EQ(std::string(buf, 4), "1234");
    try {
        // The loss is reported by the next read, as code 10.
        comm.Read(buf, 4);
        FAIL() << "the next read reports the loss";
    } catch (const EDeviceError& e) {
        EXPECT_EQ(e.ErrorCode, 10);
    }
    comm.Close();
}

TEST_F(CommPty, AFormatTheDeviceDropsRaisesError3)
{
    // A pty master forces 8 bits without parity, as many USB adapters silently
    // do with formats they lack; it is no pty slave, so nothing excuses it.
    struct Case {
        TDataBits bits;
        TParity parity;
        bool taken;
    };
    // On a pty master only 8 bits without parity are taken. Seven bits or any parity must make
    // Open throw code 3.
    for (const Case c : {Case{db8, paNone, true}, Case{db7, paNone, false},
                         Case{db8, paEven, false}, Case{db8, paOdd, false}}) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " parity " << c.parity);
        TXComm port;
        // Each open of /dev/ptmx yields a new master, so the cases share no state.
        port.SetDeviceName("/dev/ptmx");
        port.DataControl().SetDataBits(c.bits);
        port.DataControl().SetParity(c.parity);
        if (c.taken) {
            EXPECT_TRUE(port.Open());
        } else {
            try {
                port.Open();
                ADD_FAILURE() << "reported as success";
            } catch (const EDeviceError& e) {
                EXPECT_EQ(e.ErrorCode, 3);
            }
        }
        // Closed after a failed Open too, since Open can leave the port open after throwing code
        // 3.
        port.Close();
    }
    // A pty slave keeps taking them, so the simulators keep working.
    comm.DataControl().SetDataBits(db7);
    comm.DataControl().SetParity(paEven);
    // The fixture's slave takes 7 bits with even parity without error.
    EXPECT_TRUE(comm.Open());
}

TEST_F(CommPty, ADeviceLostWhileASendWaitsForRoomRaisesError11)
{
    // The output time-out is 5000 ms, but the loss at 300 ms must end the send within 3000 ms.
    comm.Buffers().SetOutputTimeout(5000);
    ASSERT_TRUE(comm.Open());
    std::thread unplug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pty.CloseSlave();
        pty.CloseMaster();
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        // The far side never reads: the send fills the pty and waits for room.
        comm.SendString(std::string(1 << 20, 'w'));
        // A normal return counts as failure: a send that stops short must raise an error.
        ADD_FAILURE() << "a short count and no error";
    } catch (const EDeviceError& e) {
        EXPECT_EQ(e.ErrorCode, 11);
        EXPECT_EQ(e.Message().rfind("Unable to write to port. (Win32 error ", 0), 0u) << e.what();
    }
    EXPECT_LT(ElapsedMs(start), 3000);
    unplug.join();
    comm.Close();
}

} // namespace

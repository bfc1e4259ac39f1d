// The transmitter program's forms of Open and of the low-level write.

#include "XComDrv.h"
#include "testing/fake_comm.h"
#include "testing/process_probe.h"
#include "testing/pty_pair.h"
#include "testing/recording_comm_api.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

using namespace commapi;
using namespace serial_testing;

namespace {

TEST(TransmitterForms, OpenReportsAMissingDeviceByItsResult)
{
    FakeCommApi api;
    TXComm comm(nullptr, api);
    api.missingDevices.insert("COM4");
    comm.SetDeviceName("COM4");
    EXPECT_FALSE(comm.Open());
    EXPECT_FALSE(comm.Opened());
    EXPECT_EQ(api.CallCount("SetCommMask"), 0) << "no event thread";
    comm.SetDeviceName("COM3");
    EXPECT_TRUE(comm.Open());
    try {
        comm.Open();
        FAIL();
    } catch (const EDeviceError& e) {
        EXPECT_EQ(e.ErrorCode, 2);
        EXPECT_EQ(e.Message(), "Device is allready opened.");
    }
}

TEST(TransmitterForms, AFailedWriteCountsNothingAndNeverRaises)
{
    FakeCommApi api;
    api.UseManualTicks(1000);
    TXComm comm(nullptr, api);
    ASSERT_TRUE(comm.Open());
    api.Fail("WriteFile");
    EXPECT_FALSE(comm.SendString("request"));
    api.Heal("WriteFile");
    EXPECT_TRUE(comm.SendString("request"));
    EXPECT_EQ(api.Written(), "request");
}

TEST(TransmitterForms, APortFailingWhileASendWaitsForRoomGivesAShortCount)
{
    FakeCommApi api;
    api.UseManualTicks(1000);
    TXComm comm(nullptr, api);
    ASSERT_TRUE(comm.Open());
    api.SetOutQueue(comm.Buffers().OutputSize());
    api.Fail("WaitCommOutputRoom");
    EXPECT_FALSE(comm.SendString("request")) << "and no exception";
    EXPECT_EQ(api.Written(), "");
}

TEST(TransmitterForms, OpenOfAPortHeldElsewhereReturnsFalse)
{
    PtyPair pty;
    TXComm first, second;
    first.SetDeviceName(pty.path);
    second.SetDeviceName(pty.path);
    ASSERT_TRUE(first.Open());
    EXPECT_FALSE(second.Open());
    EXPECT_FALSE(second.Opened());
    TXComm missing;
    missing.SetDeviceName("/dev/no-such-serial-port");
    EXPECT_FALSE(missing.Open());
}

// Fills the pty until the far side, which never reads, takes no more. The kernel
// moves queued bytes on to the far side's line discipline a little later, so
// keep going until a pause frees no more room.
void FillUntilFull(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'f');
    for (int round = 0; round < 200; ++round) {
        std::size_t taken = 0;
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0)
                break;
            taken += static_cast<std::size_t>(n);
        }
        if (taken == 0 && round > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fcntl(fd, F_SETFL, flags);
}

TEST(TransmitterForms, AWriteToAFarSideThatNeverReadsEndsAfterOneSecond)
{
    PtyPair pty;
    TXComm comm;
    comm.SetDeviceName(pty.path);
    // No write time-out of the driver: only the routine's own limit can end the write.
    comm.Timeouts().SetWriteMultiplier(0);
    comm.Timeouts().SetWriteConstant(0);
    ASSERT_TRUE(comm.Open());
    FillUntilFull(pty.slave);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(comm.SendString("01030016000165CE"));
        const auto took = ElapsedMs(start);
        EXPECT_GE(took, 1000);
        EXPECT_LT(took, 2500);
    }
    // Drain the far side: the cancelled writes left nothing pending, and a new
    // write goes through whole.
    std::string seen = pty.Read(1 << 24, 300);
    EXPECT_TRUE(comm.SendString("after"));
    seen += pty.Read(1 << 24, 500);
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen.substr(seen.size() - 5), "after");
}

} // namespace

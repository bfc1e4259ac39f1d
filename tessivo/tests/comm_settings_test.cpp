// XComm1's stored settings as an open puts them on the device: checked on the
// fake comm layer, which records every call.

#include "core/comm_settings.h"

#include "testing/fake_comm.h"

#include <gtest/gtest.h>

namespace tessivo {
namespace {

// Open hands everything to the fake comm layer, so each check below reads back what Open passed on
// for the device, its buffers and its timeouts.
TEST(StoredCommSettings, OpenAppliesThemToTheDevice)
{
    commapi::FakeCommApi fake;
    TXComm comm(nullptr, fake);
    // The stored settings land on the component before any open, so the name is already COM4 here.
    ApplyStoredCommSettings(comm);
    EXPECT_EQ(comm.DeviceName(), "COM4");
    ASSERT_TRUE(comm.Open());
    EXPECT_EQ(fake.lastOpenedName, "COM4");
    // Equal to fBinary alone, so every other DCB flag bit is expected to be clear.
    EXPECT_EQ(fake.lastDcb.Flags, commapi::fBinary);
    EXPECT_EQ(fake.lastDcb.BaudRate, 9600u);
    EXPECT_EQ(fake.lastDcb.ByteSize, 8);
    EXPECT_EQ(fake.lastDcb.Parity, commapi::NOPARITY);
    EXPECT_EQ(fake.lastDcb.StopBits, commapi::ONESTOPBIT);
    EXPECT_EQ(fake.lastDcb.XonChar, 0x11);
    EXPECT_EQ(fake.lastDcb.XoffChar, 0x13);
    EXPECT_EQ(fake.lastDcb.EofChar, 0x00);
    EXPECT_EQ(fake.lastDcb.ErrorChar, 0x00);
    EXPECT_EQ(fake.lastDcb.EvtChar, 0x0A);
    EXPECT_EQ(fake.setupIn, 2048u);
    EXPECT_EQ(fake.setupOut, 2048u);
    EXPECT_EQ(fake.timeouts.ReadIntervalTimeout, 1u);
    EXPECT_EQ(fake.timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(fake.timeouts.ReadTotalTimeoutConstant, 1u);
    EXPECT_EQ(fake.timeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(fake.timeouts.WriteTotalTimeoutConstant, 1u);
    // Monitored events and buffer timeouts are read from the component itself, not from what the
    // fake recorded.
    EXPECT_EQ(comm.MonitorEvents(), TDeviceEvents({deChar, deFlag, deOutEmpty}));
    EXPECT_EQ(comm.Buffers().InputTimeout(), 500);
    EXPECT_EQ(comm.Buffers().OutputTimeout(), 500);
    EXPECT_TRUE(comm.Synchronize());
    comm.Close();
}

} // namespace
} // namespace tessivo

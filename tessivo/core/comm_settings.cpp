/*
 * Puts one fixed set of settings on a serial component: 9600 baud, 8 data bits, no parity, one
 * stop bit, no flow control, 2048-byte queues with 500 ms buffer time-outs, and monitoring of
 * characters, flags and an empty output queue with 0x0A as the event character. The calls run in
 * one fixed order and read nothing back.
 */
#include "core/comm_settings.h"

namespace tessivo {

void ApplyStoredCommSettings(TCustomComm& comm)
{
    comm.SetBaudRate(br9600);
    comm.SetBaudValue(9600);
    comm.Buffers().SetInputSize(2048);
    comm.Buffers().SetOutputSize(2048);
    comm.Buffers().SetInputTimeout(500);
    comm.Buffers().SetOutputTimeout(500);
    comm.SetRTSSettings({});
    comm.DataControl().SetDataBits(db8);
    comm.DataControl().SetParity(paNone);
    comm.DataControl().SetStopBits(sb1);
    comm.SetDeviceName("COM4");
    comm.SetDTRSettings({});
    comm.EventChars().SetXonChar(0x11);
    comm.EventChars().SetXoffChar(0x13);
    comm.EventChars().SetEofChar(0x00);
    comm.EventChars().SetErrorChar(0x00);
    comm.EventChars().SetEventChar(0x0A);
    comm.SetMonitorEvents({deChar, deFlag, deOutEmpty});
    comm.SetFlowControl(fcNone);
    comm.SetOptions({});
    comm.SetSynchronize(true);
    comm.Timeouts().SetReadInterval(1);
    comm.Timeouts().SetReadMultiplier(0);
    comm.Timeouts().SetReadConstant(1);
    comm.Timeouts().SetWriteMultiplier(0);
    comm.Timeouts().SetWriteConstant(1);
    comm.SetXOnXOffSettings({});
}

} // namespace tessivo

#pragma once
// The data path of TCustomComm lives in XAsync.cpp; its declarations are in XComDrv.h.
#include "XComDrv.h"

// Waits without limit for an overlapped read or write started on ov (through its
// event, which it then closes, or through the port when ov has none) and returns
// the bytes moved; raises message/code (with the system error)
// when the operation failed.
std::uint32_t WaitOverlapped(commapi::CommApi& api, commapi::HANDLE handle, commapi::OVERLAPPED& ov,
                             const char* message, std::int32_t code);

// A send found the port failed while it waited for room in the output queue.
// The configuration program's form raises error 11 with the system error; the
// transmitter program's form returns, and the send gives its short count.
void SendRoomWaitFailed(commapi::CommApi& api);

/*
 * Setters for the port's line settings, queue sizes, special characters and timeouts. Each one
 * stores a new value only if it differs from the current one. On an open port it then reapplies
 * the whole group through the owner's UpdateDCB, UpdateBuffers or UpdateTimeouts. On a closed port
 * the value is only recorded. The index-based setters ignore any index outside their range.
 */
#include "XComDrv.h"

void TCommDataControl::SetDataBits(TDataBits value)
{
    if (value == FDataBits)
        return;
    FDataBits = value;
    if (Comm->Opened())
        Comm->UpdateDCB();
}

void TCommDataControl::SetParity(TParity value)
{
    if (value == FParity)
        return;
    FParity = value;
    if (Comm->Opened())
        Comm->UpdateDCB();
}

void TCommDataControl::SetStopBits(TStopBits value)
{
    if (value == FStopBits)
        return;
    FStopBits = value;
    if (Comm->Opened())
        Comm->UpdateDCB();
}

void TCommBuffers::SetSize(int index, std::uint32_t value)
{
    // Index 0 is the input queue and index 1 the output queue; any other index is dropped without
    // effect.
    if (index < 0 || index > 1)
        return;
    // The driver's queues take up to 4096 bytes on NT 4.0 and later, 8192 before.
    const std::uint32_t limit = IsWinNT4OrLater(Comm->Api()) ? 4096 : 8192;
    // The clamp keeps sizes within 128 to the system limit. For example, 10000 on NT becomes 4096,
    // and 50 becomes 128. The clamp also guarantees the uint16_t cast below cannot truncate.
    if (value > limit)
        value = limit;
    if (value < 128)
        value = 128;
    std::uint16_t& field = index == 0 ? FInputSize : FOutputSize;
    if (value == field)
        return;
    field = static_cast<std::uint16_t>(value);
    if (Comm->Opened())
        Comm->UpdateBuffers();
}

void TCommEventChars::SetChar(int index, char value)
{
    char* field = nullptr;
    switch (index) {
    case 0: field = &FXonChar; break;
    case 1: field = &FXoffChar; break;
    case 2: field = &FEofChar; break;
    case 3: field = &FErrorChar; break;
    case 4: field = &FEventChar; break;
    default: return;
    }
    // Reassigning the same character skips the DCB update, so repeated assignments cost nothing.
    if (*field == value)
        return;
    *field = value;
    if (Comm->Opened())
        Comm->UpdateDCB();
}

void TCommTimeoutsEx::SetTimeout(int index, std::uint32_t value)
{
    std::uint32_t* field = nullptr;
    switch (index) {
    case 0: field = &FReadInterval; break;
    case 1: field = &FReadMultiplier; break;
    case 2: field = &FReadConstant; break;
    case 3: field = &FWriteMultiplier; break;
    case 4: field = &FWriteConstant; break;
    default: return;
    }
    if (*field == value)
        return;
    *field = value;
    if (Comm->Opened())
        Comm->UpdateTimeouts();
}

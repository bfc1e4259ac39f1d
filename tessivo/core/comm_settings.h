#pragma once
// The serial component's settings as the main window's stored layout holds
// them for XComm1: the one home of these values for the program and its tests.

#include "XComDrv.h"

namespace tessivo {

// Puts the stored settings on a component, in the order the stored layout
// sets them. DeviceName "COM4" is replaced by the port box at every open.
void ApplyStoredCommSettings(TCustomComm& comm);

} // namespace tessivo

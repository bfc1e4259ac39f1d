#pragma once
// The data path of TCustomComm lives in XAsync.cpp; its declarations are in XComDrv.h.
#include "XComDrv.h"

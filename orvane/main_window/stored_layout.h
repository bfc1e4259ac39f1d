#pragma once
// What the stored layout holds beyond the .ui files.
//
// Settings that a .ui file cannot give a widget directly; the forms carry
// them as dynamic properties, applied once after setupUi:
//   tabVisible=false on a page of a QTabWidget   hides the page's tab
//   initialSizes="563,150" on a QSplitter         the sizes of its parts
//   columnWidths="0,210,..." on a QTreeWidget     the column widths (0 hides one)
//
// The stored settings of the main window's serial component XMODEM1, stated
// here once for the window and its tests.

#include "XComDrv.h"

#include <cstdint>
#include <string_view>

class QString;
class QWidget;

namespace orvane {

void ApplyStoredLayout(QWidget* form);

// Gives the form and every control whose font has the family the pixel size
// (a .ui file holds point sizes only).
void ApplyFontPixelSize(QWidget* form, const QString& family, int pixelSize);

// The settings of a serial component that a stored layout gives it.
struct TStoredCommSettings {
    std::string_view DeviceName;
    TBaudRate BaudRate = br9600;
    TDataBits DataBits = db8;
    TParity Parity = paNone;
    TStopBits StopBits = sb1;
    TFlowControl FlowControl = fcNone;
    TCommOptions Options;
    TRTSSettings RTSSettings;
    TDTRSettings DTRSettings;
    TXOnXOffSettings XOnXOffSettings;
    std::uint16_t InputSize = 0;
    std::uint16_t OutputSize = 0;
    std::uint16_t InputTimeout = 0;
    std::uint16_t OutputTimeout = 0;
    std::uint32_t ReadInterval = 0;
    std::uint32_t ReadMultiplier = 0;
    std::uint32_t ReadConstant = 0;
    std::uint32_t WriteMultiplier = 0;
    std::uint32_t WriteConstant = 0;
    TDeviceEvents MonitorEvents;
    bool Synchronize = false;

    bool operator==(const TStoredCommSettings&) const = default;
};

// XMODEM1 of the main window.
inline constexpr TStoredCommSettings Xmodem1Settings{
    .DeviceName = "COM1",
    .BaudRate = br9600,
    .DataBits = db8,
    .Parity = paNone,
    .StopBits = sb1,
    .FlowControl = fcNone,
    .Options = {},
    .RTSSettings = {},
    .DTRSettings = {},
    .XOnXOffSettings = {},
    .InputSize = 2048,
    .OutputSize = 2048,
    .InputTimeout = 5000,
    .OutputTimeout = 5000,
    .ReadInterval = 100,
    .ReadMultiplier = 10,
    .ReadConstant = 200,
    .WriteMultiplier = 10,
    .WriteConstant = 200,
    .MonitorEvents = {deChar, deFlag, deOutEmpty},
    .Synchronize = true,
};

// Gives the component the settings, in the order a stored layout loads them.
void ApplyCommSettings(TXComm& comm, const TStoredCommSettings& settings);
// The component's settings as they stand now.
TStoredCommSettings CurrentCommSettings(TXComm& comm);

} // namespace orvane

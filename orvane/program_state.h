#pragma once
// Orvane's program-wide state: one instance of each, touched only on the
// user-interface thread. The values given are those at start.

#include "ScriptEngine.h"
#include "definition_file.h"
#include "TLineGet.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class TForm1;

// The main window; set while it exists.
extern TForm1* Form1;

// 1: every frame and reply is logged in hex; 2 or more: the protected row is open.
extern std::int32_t UserLevel; // 0
// Channel of the main list.
extern std::int32_t MainChannel; // 0
// Channel selected last; -1: none since the port button was used with the extended tab shown.
extern std::int32_t CurrentChannel; // 0
// Set when the main window closes, never cleared: ends every reply wait.
extern bool AbortFlag; // false
// The DTU work mode as last switched: 0 transparent, 1 user control, 2 industrial modem.
extern std::uint8_t WorkMode; // 0
// When set, reading all parameters leaves out its closing text.
extern bool SuppressReadDone; // false
// The command script engine, created with the main window.
extern std::unique_ptr<orvane::TScriptEngine> ScriptEngine;
// The receive holder, created and emptied with the main window.
extern std::unique_ptr<TLineGet> LineGet;
// Captions of the rows changed since the last write, created with the main window.
extern std::unique_ptr<QStringList> ChangedParams;
// The loaded definition file; none until one loads.
extern std::optional<orvane::DefinitionFile> ConfigRoot;

// Byte counters of the transparent test.
extern std::int32_t SentBytes;     // 0
extern std::int32_t ReceivedBytes; // 0

// The prefix bytes of the last frame built.
extern QByteArray FramePrefix;

// Reply waits running now (nested requests included); while one runs, the
// receive poll leaves the channel's bytes to it, even when something switched
// the poll's timer on during the wait.
extern int ReplyWaitsRunning; // 0

// Puts every value back to its start value and drops the objects that the
// main window creates: a second main window in one process (tests) starts as
// the first one did.
void ResetProgramState();

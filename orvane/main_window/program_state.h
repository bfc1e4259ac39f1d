#pragma once
// Orvane's program-wide state: one instance of each, touched only on the
// user-interface thread.

#include "core/definition_file.h"
#include "core/script_engine.h"
#include "main_window/line_get.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace orvane {

class TForm1;

// The main window; set while it exists.
extern TForm1* Form1;

// The program-wide state with its start values; ResetProgramState puts every
// member back to them.
struct TProgramState {
    // 1: every frame and reply is logged in hex; 2 or more: the protected row is open.
    std::int32_t UserLevel = 0;
    // Channel of the main list.
    std::int32_t MainChannel = 0;
    // Channel selected last; -1: none since the port button was used with the
    // extended tab shown.
    std::int32_t CurrentChannel = 0;
    // Set when the main window closes, never cleared: ends every reply wait.
    bool AbortFlag = false;
    // The DTU work mode as last switched: 0 transparent, 1 user control, 2 industrial modem.
    std::uint8_t WorkMode = 0;
    // When set, reading all parameters leaves out its closing text.
    bool SuppressReadDone = false;
    // The command script engine, created with the main window.
    std::unique_ptr<TScriptEngine> ScriptEngine;
    // The receive holder, created and emptied with the main window.
    std::unique_ptr<TLineGet> LineGet;
    // Captions of the rows changed since the last write, created with the main
    // window; the window changes it through its editChangedParams only.
    std::unique_ptr<QStringList> ChangedParams;
    // The loaded definition file; none until one loads.
    std::optional<DefinitionFile> ConfigRoot;
    // Byte counters of the transparent test.
    std::int32_t SentBytes = 0;
    std::int32_t ReceivedBytes = 0;
    // The prefix bytes of the last frame built.
    QByteArray FramePrefix;
    // Reply waits running now (nested requests included); while one runs, the
    // receive poll leaves the channel's bytes to it, even when something
    // switched the poll's timer on during the wait.
    int ReplyWaitsRunning = 0;
    // Read and write passes running now. While one runs, or any reply wait, a
    // new read, write, batch write or file load does nothing: each would
    // change rows or ChangedParams under the running pass.
    int RequestPassesRunning = 0;
};

// The one instance, and each member under its own name.
extern TProgramState ProgramState;
inline std::int32_t& UserLevel = ProgramState.UserLevel;
inline std::int32_t& MainChannel = ProgramState.MainChannel;
inline std::int32_t& CurrentChannel = ProgramState.CurrentChannel;
inline bool& AbortFlag = ProgramState.AbortFlag;
inline std::uint8_t& WorkMode = ProgramState.WorkMode;
inline bool& SuppressReadDone = ProgramState.SuppressReadDone;
inline std::unique_ptr<TScriptEngine>& ScriptEngine = ProgramState.ScriptEngine;
inline std::unique_ptr<TLineGet>& LineGet = ProgramState.LineGet;
inline std::unique_ptr<QStringList>& ChangedParams = ProgramState.ChangedParams;
inline std::optional<DefinitionFile>& ConfigRoot = ProgramState.ConfigRoot;
inline std::int32_t& SentBytes = ProgramState.SentBytes;
inline std::int32_t& ReceivedBytes = ProgramState.ReceivedBytes;
inline QByteArray& FramePrefix = ProgramState.FramePrefix;
inline int& ReplyWaitsRunning = ProgramState.ReplyWaitsRunning;
inline int& RequestPassesRunning = ProgramState.RequestPassesRunning;

// Whether a request runs now: a read or write pass, or any reply wait.
inline bool RequestRunning()
{
    return RequestPassesRunning > 0 || ReplyWaitsRunning > 0;
}

// Counts one read or write pass for its lifetime.
class TRequestPass {
public:
    TRequestPass() { ++RequestPassesRunning; }
    ~TRequestPass() { --RequestPassesRunning; }
    TRequestPass(const TRequestPass&) = delete;
    TRequestPass& operator=(const TRequestPass&) = delete;
};

// Puts every value back to its start value and drops the objects that the
// main window creates: a second main window in one process (tests) starts as
// the first one did.
void ResetProgramState();

} // namespace orvane

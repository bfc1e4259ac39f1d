/*
 * Defines the program-wide values with their start values. ResetProgramState sets each one back
 * and drops the owned objects, while Form1 is left as it stands.
 */
#include "program_state.h"

TForm1* Form1 = nullptr;
std::int32_t UserLevel = 0;
std::int32_t MainChannel = 0;
std::int32_t CurrentChannel = 0;
bool AbortFlag = false;
std::uint8_t WorkMode = 0;
bool SuppressReadDone = false;
std::unique_ptr<orvane::TScriptEngine> ScriptEngine;
std::unique_ptr<TLineGet> LineGet;
std::unique_ptr<QStringList> ChangedParams;
std::optional<orvane::DefinitionFile> ConfigRoot;
std::int32_t SentBytes = 0;
std::int32_t ReceivedBytes = 0;
QByteArray FramePrefix;
int ReplyWaitsRunning = 0;

void ResetProgramState()
{
    UserLevel = 0;
    MainChannel = 0;
    CurrentChannel = 0;
    AbortFlag = false;
    WorkMode = 0;
    SuppressReadDone = false;
    // The owned objects go to null until the main window creates them again.
    ScriptEngine.reset();
    LineGet.reset();
    ChangedParams.reset();
    ConfigRoot.reset();
    SentBytes = 0;
    ReceivedBytes = 0;
    FramePrefix.clear();
    ReplyWaitsRunning = 0;
}

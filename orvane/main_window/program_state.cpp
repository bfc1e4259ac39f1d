/*
 * Defines the main-window pointer and the one program state; ResetProgramState restores its start
 * values.
 */
#include "main_window/program_state.h"

namespace orvane {

TForm1* Form1 = nullptr;
TProgramState ProgramState;

void ResetProgramState()
{
    ProgramState = TProgramState{};
}

} // namespace orvane

// The offscreen window tests' main: one application around all tests.

#include "tests/gui_fixture.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Never a real window, also when the binary runs by hand or lists its tests.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return orvane::RunWindowTests(argc, argv);
}

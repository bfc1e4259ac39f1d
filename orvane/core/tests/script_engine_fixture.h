#pragma once
// A script engine for the core's tests. QJSEngine needs an application object:
// EnsureCoreApp makes one for the whole binary, before any engine (unless one
// is there already).

#include "core/script_engine.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace orvane {

inline bool EnsureCoreApp()
{
    static int argc = 1;
    static char name[] = "orvane_core_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv); // lives until the binary ends
    return true;
}

class ScriptEngineFixture : public ::testing::Test {
protected:
    bool AppReady = EnsureCoreApp(); // before Engine
    TScriptEngine Engine;
};

} // namespace orvane

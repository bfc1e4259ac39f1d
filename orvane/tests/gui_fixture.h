#pragma once
// The main window (offscreen, or on a test X display), in a temporary working folder with the
// example script, its settings written by the test, and scripted dialogs. The test binary's main
// calls RunWindowTests, which holds the application around all tests.

#include "dtu_sim/dtu_simulator.h"
#include "main_window/main_window.h"
#include "main_window/program_state.h"
#include "status_bar.h"
#include "testing/scripted_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace orvane {

// Runs every test inside one application on the Qt platform that the
// environment names; the caller has initialised GoogleTest.
int RunWindowTests(int argc, char** argv);

// The test's values of the settings; every test starts with both configured.
inline const QByteArray TestLogin = "123456";
inline const QByteArray TestModeCode = "QWERTYUIOPASD";

class OrvaneWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    template <typename T>
    T* w(const char* name) const
    {
        T* widget = form->findChild<T*>(QLatin1String(name));
        if (!widget)
            ADD_FAILURE() << "no control " << name;
        return widget;
    }

    QStringList lines(const char* memo) const;
    QString lastLine(const char* memo) const { return lines(memo).value(lines(memo).size() - 1); }
    QString panel(const char* statusBar, int index) const;

    // The tab of the interface-parameter page, as a definition-file load sets it.
    void setExtendedTab(bool shown);
    // The port button with the given texts.
    void openPort(const QString& path, const QString& baud = QStringLiteral("57600"),
                  const QString& format = QStringLiteral("8N1"));
    void clickPortButton();
    // The window becomes the active window (switches the receive poll on).
    void activate();

    // Waits, with the event loop running, until pred holds (at most ms).
    static bool waitFor(const std::function<bool()>& pred, int ms);

    void removeSetting(const char* key);

    // A DTU simulator for the TCP maintenance connection alone: no pseudo-terminal,
    // a free port on 127.0.0.1, the test's login; the window's MaintenancePort is
    // set to its port.
    std::unique_ptr<sim::DtuSimulator> startTcpDtu();

    QTemporaryDir workDir;
    QString previousDir;
    std::unique_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<TForm1> form;
};

// The window with its serial port open to a DTU simulator on a pseudo-terminal
// (extended tab hidden, the main log emptied after the open).
class DtuOnPortTest : public OrvaneWindowTest {
protected:
    void startDtu(sim::DtuOptions options);
    void TearDown() override;
    // Every raw byte the simulator received outside frames, in order.
    QByteArray rawData() const;
    // The lines of a memo that contain text.
    QStringList linesContaining(const char* memo, const QString& text) const;
    // The frames the simulator received with this command word, in order.
    std::vector<sim::DtuFrame> framesOf(std::uint16_t command) const;

    std::unique_ptr<sim::DtuSimulator> dtu;
};

// True when line is the time text of a moment in [from, to] (whole seconds)
// followed by rest.
bool IsTimedLine(const QString& line, const QTime& from, const QTime& to, const QString& rest);

} // namespace orvane

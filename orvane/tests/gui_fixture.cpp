/*
 * Sets up the offscreen window tests. RunWindowTests creates one QApplication, with its settings
 * under a temporary per-process home, and keeps it alive across all tests. Each test's SetUp
 * changes into a fresh working folder, copies the script, writes the login and access-code
 * settings and resets program state, and only then builds the scripted dialogs and the main
 * window. The helpers find controls by object name and drive them as a user would. DtuOnPortTest
 * opens the port to a pseudo-terminal simulator through the window's own button and destroys the
 * simulator only after the window.
 */
#include "tests/gui_fixture.h"

#include "core/settings.h"
#include "dialog_service.h"
#include "locale_time.h"
#include "qt_handover.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>

namespace orvane {

int RunWindowTests(int argc, char** argv)
{
    // The settings of this process live under its own home folder, in Qt's
    // test-mode config location, so parallel tests never share a file.
    QTemporaryDir home;
    // HOME must be set before QApplication exists. home is declared first, so it outlives the
    // application.
    qputenv("HOME", home.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);

    // Lives until RUN_ALL_TESTS returns, so every test shares this one application.
    QApplication app(argc, argv);
    SetApplicationTitle(QStringLiteral("参数配置程序"));
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    UiHandover handover;
    return RUN_ALL_TESTS();
}

void OrvaneWindowTest::SetUp()
{
    ASSERT_TRUE(workDir.isValid());
    previousDir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(workDir.path()));
    // ".\script.js" is read from the current directory.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORVANE_EXAMPLES_DIR "/script.js"),
                            workDir.filePath(QStringLiteral("script.js"))));
    {
        // The block scope destroys this settings object before the program state is reset and the
        // window reads the settings.
        auto s = settings::Open();
        s->setValue(QLatin1String(settings::TcpLoginKey), QString::fromLatin1(TestLogin));
        s->setValue(QLatin1String(settings::ModeAccessCodeKey), QString::fromLatin1(TestModeCode));
    }
    ResetProgramState();
    dialogs = std::make_unique<ScriptedDialogs>();
    form = std::make_unique<TForm1>();
    form->show();
}

void OrvaneWindowTest::TearDown()
{
    // The window goes first, while the scripted dialogs it may still use exist; the folder change
    // is undone last.
    form.reset();
    dialogs.reset();
    QDir::setCurrent(previousDir);
}

QStringList OrvaneWindowTest::lines(const char* memo) const
{
    const QPlainTextEdit* edit = w<QPlainTextEdit>(memo);
    // An empty document yields no lines rather than {""}. A missing memo returns empty too, after
    // w has recorded its failure.
    if (!edit || edit->document()->isEmpty())
        return {};
    return edit->toPlainText().split(QChar('\n'));
}

QString OrvaneWindowTest::panel(const char* statusBar, int index) const
{
    const TStatusBar* bar = w<TStatusBar>(statusBar);
    return bar ? bar->panelText(index) : QString();
}

void OrvaneWindowTest::setExtendedTab(bool shown)
{
    auto* pages = w<QTabWidget>("PageControl1");
    pages->setTabVisible(pages->indexOf(w<QWidget>("TabSheet5")), shown);
}

void OrvaneWindowTest::openPort(const QString& path, const QString& baud, const QString& format)
{
    w<QLineEdit>("Edit1")->setText(path);
    w<QComboBox>("ComboBox1")->setCurrentText(baud);
    w<QComboBox>("ComboBox6")->setCurrentText(format);
    clickPortButton();
}

void OrvaneWindowTest::clickPortButton()
{
    QTest::mouseClick(w<QPushButton>("Button3"), Qt::LeftButton);
}

void OrvaneWindowTest::activate()
{
    QEvent event(QEvent::WindowActivate);
    QApplication::sendEvent(form.get(), &event);
}

bool OrvaneWindowTest::waitFor(const std::function<bool()>& pred, int ms)
{
    return QTest::qWaitFor(pred, ms);
}

void OrvaneWindowTest::removeSetting(const char* key)
{
    settings::Open()->remove(QLatin1String(key));
}

std::unique_ptr<sim::DtuSimulator> OrvaneWindowTest::startTcpDtu()
{
    sim::DtuOptions options;
    options.pty = false;
    options.tcp = true;
    // Port 0 lets the system choose a free port, which tcpPort() then reports.
    options.tcpPort = 0;
    options.login = TestLogin.toStdString();
    auto dtu = std::make_unique<sim::DtuSimulator>(options);
    form->MaintenancePort = dtu->tcpPort();
    return dtu;
}

bool IsTimedLine(const QString& line, const QTime& from, const QTime& to, const QString& rest)
{
    // Truncates from to whole seconds and tries each second up to to. For example, from
    // 10:00:00.700 and to 10:00:03.100 try 10:00:00 through 10:00:03.
    for (QTime t = QTime(from.hour(), from.minute(), from.second()); t <= to; t = t.addSecs(1)) {
        if (line == LongTimeText(t) + rest)
            return true;
        // QTime wraps at midnight. Stepping past 23:59:59 gives 00:00:00, which is still <= to, so
        // without this break the loop would never end.
        if (t.addSecs(1) < t)
            break;
    }
    return false;
}

void DtuOnPortTest::startDtu(sim::DtuOptions options)
{
    dtu = std::make_unique<sim::DtuSimulator>(std::move(options));
    setExtendedTab(false);
    // Uses openPort's defaults, 57600 and 8N1. Memo1 is cleared afterwards so that tests see only
    // their own log lines.
    openPort(QString::fromStdString(dtu->ptyPath()));
    ASSERT_TRUE(form->XMODEM1.Opened());
    w<QPlainTextEdit>("Memo1")->clear();
}

QByteArray DtuOnPortTest::rawData() const
{
    QByteArray all;
    for (const auto& chunk : dtu->rawReceived())
        all.append(reinterpret_cast<const char*>(chunk.data()), qsizetype(chunk.size()));
    return all;
}

std::vector<sim::DtuFrame> DtuOnPortTest::framesOf(std::uint16_t command) const
{
    std::vector<sim::DtuFrame> result;
    for (const sim::DtuFrame& f : dtu->frames())
        if (f.command == command)
            result.push_back(f);
    return result;
}

QStringList DtuOnPortTest::linesContaining(const char* memo, const QString& text) const
{
    QStringList result;
    for (const QString& line : lines(memo))
        if (line.contains(text))
            result << line;
    return result;
}

void DtuOnPortTest::TearDown()
{
    // The base teardown destroys the window, closing its port, before the simulator at the other
    // end goes away.
    OrvaneWindowTest::TearDown();
    dtu.reset();
}

} // namespace orvane

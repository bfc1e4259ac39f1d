// The main window's construction: the stored layout applied, the handlers
// bound, and the window's own events.

#include "main_window/main_window.h"
#include "ui_Unit1.h"

#include "Guard.h"
#include "main_window/program_state.h"

#include "main_window/stored_layout.h"
#include "ui/pictures.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>

namespace orvane {

TForm1::TForm1(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::TForm1>())
{
    Form1 = this;
    ui->setupUi(this);
    applyStoredLayout();
    connectEvents();
    RunGuarded([this] { FormCreate(this); });
}

TForm1::~TForm1()
{
    RunGuarded([this] { FormDestroy(this); });
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::applyStoredLayout()
{
    ApplyMainWindowPictures(this);
    ApplyStoredLayout(this);
    setupParamLists();

    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(100);
    Timer2.setObjectName(QStringLiteral("Timer2"));
    Timer2.setInterval(10);
    Timer2.start();
    Timer3.setObjectName(QStringLiteral("Timer3"));
    Timer3.setInterval(100);
    Timer3.setSingleShot(true);
    Timer3.start();

    ApplyCommSettings(XMODEM1, Xmodem1Settings);

    ClientSocket1.setObjectName(QStringLiteral("ClientSocket1"));

    // Received bytes only wake a running reply wait early; they are still
    // taken by polling.
    XMODEM1.OnData = [this](TCustomComm*, std::uint32_t) { emit ChannelDataArrived(); };
    connect(&ClientSocket1, &TClientSocket::Read, this, &TForm1::ChannelDataArrived);
}

void TForm1::connectEvents()
{
    bind(ui->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    bind(ui->ComboBox1, &QComboBox::activated, this, &TForm1::ComboBox1Change);
    bind(ui->ComboBox6, &QComboBox::activated, this, &TForm1::ComboBox6Change);
    bindKeyPress(ui->ComboBox6, this, &TForm1::ComboBox6KeyPress);
    bind(ui->CheckBox1, &QCheckBox::clicked, this, &TForm1::CheckBox1Click);
    bind(ui->CheckBox7, &QCheckBox::clicked, this, &TForm1::CheckBox1Click);
    bind(ui->Button15, &QPushButton::clicked, this, &TForm1::Button15Click);
    bind(ui->Button18, &QPushButton::clicked, this, &TForm1::Button18Click);
    bind(&ClientSocket1, &TClientSocket::Connecting, this, &TForm1::ClientSocket1Connecting);
    bind(&ClientSocket1, &TClientSocket::Connect, this, &TForm1::ClientSocket1Connect);
    bind(&ClientSocket1, &TClientSocket::Disconnect, this, &TForm1::ClientSocket1Disconnect);
    bind(&ClientSocket1, &TClientSocket::Error, this, &TForm1::ClientSocket1Error);

    bind(ui->N1, &QAction::triggered, this, &TForm1::N1Click);
    bind(ui->N6, &QAction::triggered, this, &TForm1::N6Click);
    bind(ui->N3, &QAction::triggered, this, &TForm1::N3Click);
    bind(ui->Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    bind(ui->Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
    bind(ui->Button10, &QPushButton::clicked, this, &TForm1::Button10Click);
    bind(ui->Button14, &QPushButton::clicked, this, &TForm1::Button14Click);
    bind(ui->Button19, &QPushButton::clicked, this, &TForm1::Button19Click);
    bind(ui->Button20, &QPushButton::clicked, this, &TForm1::Button20Click);

    bind(ui->Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    bindKeyPress(ui->Memo3, this, &TForm1::Memo3KeyPress);
    bind(ui->CheckBox2, &QCheckBox::clicked, this, &TForm1::CheckBox2Click);
    bind(ui->Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    bind(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connectParamEvents();
    bind(ui->btRead, &QPushButton::clicked, this, &TForm1::btReadClick);
    bind(ui->Button16, &QPushButton::clicked, this, &TForm1::Button16Click);
    bind(ui->btWrite, &QPushButton::clicked, this, &TForm1::btWriteClick);
    bind(ui->Button17, &QPushButton::clicked, this, &TForm1::btWriteClick);
    bind(ui->N4, &QAction::triggered, this, &TForm1::N4Click);
    connectHiddenPanelEvents();
    connect(ui->PageControl1, &QTabWidget::currentChanged, this,
            [this](int) { RunGuarded([this] { pageShown(); }); });
}

void TForm1::FormCreate(QObject*)
{
    try {
        ScriptEngine = std::make_unique<TScriptEngine>();
        // ".\script.js": the script in the current directory.
        ScriptEngine->LoadScript(QStringLiteral("./script.js"));
    } catch (const std::exception& e) {
        if (!ScriptEngine)
            ScriptEngine = TScriptEngine::Unavailable(ExceptionText(e));
        ShowUncaughtError(ExceptionText(e));
    }
    SuppressReadDone = false;
    WorkMode = 0;
    LineGet = std::make_unique<TLineGet>();
    LineGet->Clear();
    XMODEM1.SetRTSSettings({fsRTSEnabled});
    ChangedParams = std::make_unique<QStringList>();
}

void TForm1::FormActivate(QObject*)
{
    ui->Button9->setEnabled(false);
    QFont font = ui->ListView1->font();
    font.setFamily(QStringLiteral("宋体"));
    ui->ListView1->setFont(font);
    Timer1.start();
}

void TForm1::FormClose(QObject*)
{
    AbortFlag = true;
}

void TForm1::FormDestroy(QObject*)
{
    ChangedParams.reset();
}

bool TForm1::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        RunGuarded([this] { FormActivate(this); });
    return QMainWindow::event(event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    RunGuarded([this] { FormClose(this); });
    event->accept();
    emit Closed();
}

void EndProgramWithMainWindow(TForm1& form)
{
    QObject::connect(&form, &TForm1::Closed, QCoreApplication::instance(),
                     &QCoreApplication::quit, Qt::QueuedConnection);
}

bool TForm1::tabShown(QWidget* page) const
{
    const int index = ui->PageControl1->indexOf(page);
    return index >= 0 && ui->PageControl1->isTabVisible(index);
}

} // namespace orvane

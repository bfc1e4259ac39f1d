// The main window's construction: the stored layout applied, the handlers
// bound, and the window's own events.

#include "main_window/main_window.h"
#include "ui_Unit1.h"

#include "guard.h"
#include "main_window/program_state.h"

#include "main_window/stored_layout.h"
#include "ui/pictures.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QLineEdit>
#include <QScreen>
#include <QWindow>

namespace orvane {

namespace {
// The window's outer size, frame included, and its font.
constexpr QSize OuterSize(756, 768);
// The family given to ApplyFontPixelSize for the whole window; FormActivate also sets it on
// ListView1 on each activation.
const char16_t* const FontFamily = u"宋体";
constexpr int FontPixels = 14;
constexpr int EditFontPixels = 15;
} // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::TForm1>())
{
    // The global instance is set before anything else runs, so any code reached through Form1
    // during construction finds this window.
    Form1 = this;
    ui->setupUi(this);
    applyStoredLayout();
    connectEvents();
    // FormCreate runs last, once the widgets, stored layout and bindings all exist.
    RunGuarded([this] { FormCreate(this); });
}

TForm1::~TForm1()
{
    // FormDestroy runs first, then the lists are detached; Form1 is cleared only while it still
    // names this window, so another window set there later is left alone.
    RunGuarded([this] { FormDestroy(this); });
    detachParamLists();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::applyStoredLayout()
{
    ApplyMainWindowPictures(this);
    ApplyStoredLayout(this);
    ApplyFontPixelSize(this, QString::fromUtf16(FontFamily), FontPixels);
    // The edit box's own font, 15 pixels high (9 points whenever it is
    // shown); the choice box has its 11 pixels from the style sheet.
    QFont editFont = ui->GEdit->font();
    editFont.setPixelSize(EditFontPixels);
    ui->GEdit->setFont(editFont);
    centreOnScreen();
    setupParamLists();

    // Timer1 is only given its 100 ms interval here, and FormActivate starts it. Timer2 ticks
    // every 10 ms from now on. Timer3 fires once, about 100 ms after the event loop runs.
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
    // CheckBox7 runs the same handler as CheckBox1.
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
    // Pasted, dropped and input-method text passes the same filter.
    ui->Memo3->SetKeyFilter([this](QChar& key) { Memo3KeyPress(ui->Memo3, key); });
    for (QComboBox* box : {ui->ComboBox2, ui->ComboBox4}) {
        bindKeyPress(box, this, &TForm1::ComboBox2KeyPress);
        // Input-method text would arrive without keys: the boxes take none.
        box->setAttribute(Qt::WA_InputMethodEnabled, false);
        if (box->lineEdit())
            box->lineEdit()->setAttribute(Qt::WA_InputMethodEnabled, false);
    }
    bind(ui->CheckBox2, &QCheckBox::clicked, this, &TForm1::CheckBox2Click);
    bind(ui->Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    bind(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connectParamEvents();
    bind(ui->btRead, &QPushButton::clicked, this, &TForm1::btReadClick);
    bind(ui->Button16, &QPushButton::clicked, this, &TForm1::Button16Click);
    bind(ui->btWrite, &QPushButton::clicked, this, &TForm1::btWriteClick);
    // Button17 writes parameters just as btWrite does.
    bind(ui->Button17, &QPushButton::clicked, this, &TForm1::btWriteClick);
    bind(ui->N4, &QAction::triggered, this, &TForm1::N4Click);
    connectHiddenPanelEvents();
    // The new index is not passed on, and the show handler runs through RunGuarded like the other
    // handlers.
    connect(ui->PageControl1, &QTabWidget::currentChanged, this,
            [this](int) { RunGuarded([this] { pageShown(); }); });
    bind(ui->suiButton15, &QPushButton::clicked, this, &TForm1::suiButton15Click);

    // Memo1's binding also lets control characters through, which the Ctrl+A service entry needs.
    bindKeyPress(ui->Memo1, this, &TForm1::Memo1KeyPress, KeyChars::WithControl);
    bindKeyPress(ui->MaskEdit3, this, &TForm1::MaskEdit3KeyPress);
}

void TForm1::FormCreate(QObject*)
{
    try {
        // An engine that was created but failed to load its script is kept. Only when creating it
        // threw does the Unavailable engine take its place, carrying the error text. In both cases
        // the error is shown and creation goes on.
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
    // LineGet and ChangedParams exist from here on; FormDestroy releases ChangedParams.
    LineGet = std::make_unique<TLineGet>();
    LineGet->Clear();
    XMODEM1.SetRTSSettings({fsRTSEnabled});
    ChangedParams = std::make_unique<QStringList>();
}

void TForm1::FormActivate(QObject*)
{
    // This runs on every window activation, not only the first: Button9 is disabled and Timer1
    // restarted each time the window regains focus.
    ui->Button9->setEnabled(false);
    QFont font = ui->ListView1->font();
    font.setFamily(QStringLiteral("宋体"));
    ui->ListView1->setFont(font);
    Timer1.start();
}

void TForm1::FormClose(QObject*)
{
    // ReceiveReply checks AbortFlag on every pass of both its loops, so a running reply wait ends
    // at its next poll. Nothing in this file clears the flag again.
    AbortFlag = true;
}

void TForm1::FormDestroy(QObject*)
{
    ChangedParams.reset();
}

void TForm1::centreOnScreen()
{
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    // Centred by its outer size; a screen smaller than the window keeps the
    // title bar on the screen.
    const QRect area = screen->availableGeometry();
    // Example: an available area of 1920×1040 at (0,0) gives x = (1920−756)/2 = 582 and y =
    // (1040−768)/2 = 136. For an area 700 pixels wide, the negative offset becomes 0, so the
    // window starts at the area's left edge.
    move(area.x() + std::max(0, (area.width() - OuterSize.width()) / 2),
         area.y() + std::max(0, (area.height() - OuterSize.height()) / 2));
}

void TForm1::fitOuterSize()
{
    // The frame is known only once a window manager has framed the shown
    // window; then the inside shrinks by it, once, so that the frame has the
    // stored size. Without a window manager there is no frame.
    if (outerSizeFitted_ || !isVisible() || !windowHandle())
        return;
    const QMargins frame = windowHandle()->frameMargins();
    if (frame.isNull())
        return;
    // The flag is set before the resize, because that resize sends a Resize event that calls this
    // method again. Example: margins of 8, 31, 8 and 8 give an inside of 740×729.
    outerSizeFitted_ = true;
    resize(OuterSize.shrunkBy(frame));
    centreOnScreen();
}

bool TForm1::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::WindowActivate: RunGuarded([this] { FormActivate(this); }); break;
    case QEvent::Show:
    case QEvent::Move:
    // Each of these events may be the first after the window manager has framed the window, so
    // each tries the fit; the flag limits it to one fit.
    case QEvent::Resize: fitOuterSize(); break;
    default: break;
    }
    // Every event, handled or not, still goes to the base class.
    return QMainWindow::event(event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    RunGuarded([this] { FormClose(this); });
    // The close is always accepted, and Closed is emitted only after FormClose has set AbortFlag.
    event->accept();
    emit Closed();
}

void EndProgramWithMainWindow(TForm1& form)
{
    // Queued, so quit runs from the event loop after closeEvent has returned, not inside it.
    QObject::connect(&form, &TForm1::Closed, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
}

bool TForm1::tabShown(QWidget* page) const
{
    // indexOf gives −1 for a page that is not in the control, and such a page counts as not shown.
    const int index = ui->PageControl1->indexOf(page);
    return index >= 0 && ui->PageControl1->isTabVisible(index);
}

} // namespace orvane

#include "main_window/main_window.h"

#include "core/comm_settings.h"
#include "gbk.h"
#include "guard.h"
#include "locale_time.h"
#include "memo_lines.h"
#include "record_viewer/record_viewer.h"
#include "ui_Unit1.h"

#include <QEvent>
#include <QFile>
#include <QTextBlock>
#include <QTextCursor>

namespace tessivo {

TForm1::TForm1(TForm2* viewer, QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TForm1>()), Form2(viewer)
{
    ui->setupUi(this);
    outerSize_ = size();
    Timer1.setParent(this);
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(kReplyPollMs);
    Timer2.setParent(this);
    Timer2.setObjectName(QStringLiteral("Timer2"));
    Timer2.setInterval(kStoredCollectionMs);
    configureComm();
    connectEvents();
    Timer1.start();
}

TForm1::~TForm1() = default;

// The frame is known only once the window manager has framed the shown window
// (a move follows); the inside then shrinks so that the outer size stays the
// stored one. A size the user gives the window later stays.
bool TForm1::event(QEvent* e)
{
    const bool handled = QMainWindow::event(e);
    switch (e->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize: fitOuterSize(); break;
    default: break;
    }
    return handled;
}

void TForm1::fitOuterSize()
{
    if (!isWindow() || !isVisible())
        return;
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame == fittedFrame_ || frame.width() < 0 || frame.height() < 0)
        return;
    fittedFrame_ = frame;
    resize(outerSize_ - frame);
}

void TForm1::SetViewer(TForm2* viewer)
{
    Form2 = viewer;
}

// The component's stored settings, then its one handler.
void TForm1::configureComm()
{
    ApplyStoredCommSettings(XComm1);
    XComm1.OnData = [this](TCustomComm* sender, std::uint32_t received) {
        RunGuarded([&] { XComm1Data(sender, received); });
    };
}

void TForm1::connectEvents()
{
    bind(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    bind(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    bind(ui->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    bind(ui->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    bind(ui->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    bind(ui->Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    bind(ui->Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    bind(ui->Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    bind(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    bind(&Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    // Any change of the record list other than an appended record (the user
    // edits it) makes the next save encode the whole list again.
    connect(ui->Memo2->document(), &QTextDocument::contentsChange, this, [this] {
        if (!appendingRecord_)
            dataLog_.Invalidate();
    });
}

QString TForm1::nowText() const
{
    return DefaultDateTimeText(clock_());
}

namespace {

// The memo's lines as stored; an empty last block (text ending with a line
// break, or no text at all) is no line.
int MemoLineCount(const QTextDocument& doc)
{
    const int blocks = doc.blockCount();
    return doc.lastBlock().text().isEmpty() ? blocks - 1 : blocks;
}

void DeleteFirstLine(QTextDocument& doc)
{
    QTextCursor cursor(doc.firstBlock());
    if (!cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor))
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

} // namespace

// As a memo's line list adds a line: after a text that ends with a line break
// the line goes into the empty last line, so no empty line comes between.
void TForm1::AddLine(QPlainTextEdit& memo, const QString& line)
{
    QTextDocument& doc = *memo.document();
    if (doc.isEmpty() || !doc.lastBlock().text().isEmpty()) {
        AppendLine(&memo, line);
        return;
    }
    const NoUndo noUndo(memo);
    QTextCursor cursor(doc.lastBlock());
    cursor.insertText(line);
}

void TForm1::appendTraffic(const QString& line)
{
    AddLine(*ui->Memo1, line);
}

// Keeps the traffic log short: past 100 lines the eight oldest go.
void TForm1::trimTraffic()
{
    QTextDocument& doc = *ui->Memo1->document();
    if (MemoLineCount(doc) <= 100)
        return;
    const NoUndo noUndo(*ui->Memo1);
    for (int i = 0; i < 8; ++i)
        DeleteFirstLine(doc);
}

void TForm1::setPortState(const QString& text)
{
    ui->StatusBar1->setPanelText(1, text);
}

// Shows "./DataLog.txt" as it is now in the record viewer.
void TForm1::Button8Click(QObject*)
{
    QFile file(kDataLogPath);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Cannot open file ") + kDataLogPath);
    QString text = FromGbk(file.readAll());
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (!Form2)
        return;
    Form2->Memo1()->setPlainText(text);
    Form2->show();
    Form2->raise();
    Form2->activateWindow();
}

} // namespace tessivo

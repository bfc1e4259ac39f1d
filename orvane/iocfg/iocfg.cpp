// The command window: the entries of the loaded definition file's "Buttons",
// run by a double-click. A run evaluates the entry's ONCLICK snippet into a
// command object, sends its bytes on the main window's channel (the TCP
// connection while it is active, else the serial port: the same channel the
// reply wait reads), waits up to 40 s for the reply, logs the exchange in the
// main window's log and the entry's ONREPLY text of the reply in its own log.

#include "iocfg/iocfg.h"
#include "ui_iocfg.h"

#include "core/command_object.h"
#include "core/device_frame.h"
#include "core/hex_text.h"
#include "core/result_texts.h"
#include "dialog_service.h"
#include "gbk.h"
#include "guard.h"
#include "main_window/main_window.h"
#include "main_window/program_state.h"
#include "main_window/stored_layout.h"
#include "memo_lines.h"

#include <QCloseEvent>
#include <QTreeWidgetItem>

namespace orvane {

TForm2* Form2 = nullptr;

namespace {
// The ONREPLY snippet of the entry whose run began last.
QString PendingReplyScript;

constexpr int EntryName = 0;
constexpr int EntryOnClick = 1;
constexpr int EntryOnReply = 2;

// Marks a run for its lifetime, also when an exception ends it.
class TRunScope {
public:
    explicit TRunScope(bool& running) : running_(running) { running_ = true; }
    ~TRunScope() { running_ = false; }
    TRunScope(const TRunScope&) = delete;
    TRunScope& operator=(const TRunScope&) = delete;

private:
    bool& running_;
};
} // namespace

TForm2::TForm2(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TForm2>())
{
    Form2 = this;
    ui->setupUi(this);
    ApplyStoredLayout(this);
    bind(ui->Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    bind(ui->ListView1, &QTreeWidget::itemDoubleClicked, this, &TForm2::ListView1DblClick);
    RunGuarded([this] { FormCreate(this); });
}

TForm2::~TForm2()
{
    if (Form2 == this)
        Form2 = nullptr;
}

void TForm2::AddCommandEntry(const QString& name, const QString& onClick, const QString& onReply)
{
    auto* entry = new QTreeWidgetItem(ui->ListView1);
    entry->setText(EntryName, name);
    entry->setText(EntryOnClick, onClick);
    entry->setText(EntryOnReply, onReply);
}

void TForm2::FormCreate(QObject*) {}

void TForm2::Button1Click(QObject*)
{
    hide();
}

void TForm2::closeEvent(QCloseEvent* event)
{
    // The title bar's close hides the window; it lives until the program ends.
    hide();
    event->accept();
}

void TForm2::appendLog(const QString& line)
{
    AppendLine(ui->Memo1, line);
}

void TForm2::ListView1DblClick(QObject*)
{
    QTreeWidgetItem* entry = ui->ListView1->currentItem();
    if (!entry || !entry->isSelected() || !Form1)
        return;
    // One command at a time, and none while another request waits for its
    // reply: a second run would take the first one's reply and snippet.
    if (Running || RequestRunning())
        return;
    TRunScope run(Running);
    PendingReplyScript = entry->text(EntryOnReply);
    runEntry(entry->text(EntryName), entry->text(EntryOnClick));
}

void TForm2::runEntry(const QString& name, const QString& onClick)
{
    appendLog(QStringLiteral("[") + name + QStringLiteral("]"));
    const TCommandParse parsed = ParseCommandObject(ScriptEngine->Eval(onClick));
    if (!parsed.Ok) {
        appendLog(parsed.Error);
        return;
    }
    const TCommandObject& command = parsed.Command;

    QByteArray bytes;
    switch (command.Type) {
    case TCommandType::Packet: {
        const QByteArray data = PacketData(command);
        const QString prefixText = ScriptEngine->Eval(QString::fromUtf16(PrevCmdCall));
        // The length field holds at most 65535: a longer command is refused
        // before anything is logged or sent.
        if (PrefixFromText(prefixText).size() + data.size() > MaxFramePayload) {
            appendLog(QStringLiteral("命令数据过长：帧前缀与数据超过%1字节，命令未发送")
                          .arg(MaxFramePayload));
            return;
        }
        bytes = Form1->BuildFrame(PacketCommandWord(command), data);
        break;
    }
    case TCommandType::Hex:
        bytes = HexToBin(command.Data);
        Form1->AppendMainLog(QStringLiteral("下行HEX：") + command.Data);
        break;
    case TCommandType::Ascii:
        bytes = ToGbk(command.Cmd);
        Form1->AppendMainLog(QStringLiteral("下行ASCII：") + command.Cmd);
        break;
    }

    if (!Form1->ChannelOpen()) {
        DialogService::current().showMessage(ApplicationCaption(), ChannelClosedText);
        return;
    }
    Form1->SendData(bytes);
    const QByteArray reply = Form1->ReceiveReply(ReplyTimeoutMs);
    // The main window may have closed during the wait; the run ends with what came.
    if (!Form1)
        return;
    Form1->AppendMainLog(QStringLiteral("上行：") + BytesToLogHex(reply));
    RunReplyScript(reply);
}

void TForm2::RunReplyScript(const QByteArray& reply)
{
    ScriptEngine->Eval(QStringLiteral("hexinput=\"") + StrToHex(reply) + QStringLiteral("\";"));
    appendLog(ScriptEngine->Eval(PendingReplyScript));
}

} // namespace orvane

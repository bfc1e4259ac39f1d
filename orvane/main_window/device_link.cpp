// The device link: frames, the channel (TCP connection while active, else the
// serial port), reply waits that keep the window live, and the checkers.

#include "main_window/main_window.h"
#include "ui_Unit1.h"

#include "core/device_frame.h"
#include "core/hex_text.h"
#include "local_wait.h"
#include "main_window/program_state.h"
#include "memo_lines.h"

#include <QEventLoop>
#include <QStringView>

#include <algorithm>
#include <chrono>

#include <string>

namespace orvane {

namespace {
// Holds a reply wait open: the receive poll is switched off and counts the
// wait, so it leaves the channel alone even if its timer is switched on
// meanwhile. At the end, also through an exception, the poll is switched on.
class TReplyWaitScope {
public:
    explicit TReplyWaitScope(QTimer& timer) : timer_(timer)
    {
        ++ReplyWaitsRunning;
        timer_.stop();
    }
    ~TReplyWaitScope()
    {
        --ReplyWaitsRunning;
        timer_.start();
    }
    TReplyWaitScope(const TReplyWaitScope&) = delete;
    TReplyWaitScope& operator=(const TReplyWaitScope&) = delete;

private:
    QTimer& timer_;
};
} // namespace

QByteArray TForm1::BuildFrame(quint16 command, const QByteArray& data)
{
    return BuildFrame(command, data, 0, 0);
}

QByteArray TForm1::BuildFrame(quint16 command, const QByteArray& data, qsizetype hiddenFrom,
                              qsizetype hiddenCount)
{
    const QString prefixText = ScriptEngine->Eval(QString::fromUtf16(PrevCmdCall));
    TFrame frame = BuildFrameBytes(prefixText, command, data);
    FramePrefix = frame.Prefix;
    if (UserLevel == 1) {
        // Data start after AA 55, L, the prefix and the command word.
        const qsizetype dataStart = 6 + frame.Prefix.size();
        AppendLine(ui->Memo1, QStringLiteral("下行：") +
                                  MaskedLogHex(frame.Bytes, dataStart + hiddenFrom, hiddenCount));
    }
    return frame.Bytes;
}

bool TForm1::ChannelOpen() const
{
    return ClientSocket1.Active() || XMODEM1.Opened();
}

bool TForm1::SendData(const QByteArray& bytes)
{
    if (ClientSocket1.Active())
        return ClientSocket1.SendBuf(bytes);
    if (XMODEM1.Opened())
        return XMODEM1.SendString(std::string(bytes.constData(), std::size_t(bytes.size())));
    return false;
}

bool TForm1::ReceiveData(QByteArray& bytes)
{
    bytes.clear();
    if (ClientSocket1.Active()) {
        bytes = ClientSocket1.ReceiveBuf();
    } else if (XMODEM1.Opened()) {
        std::string text;
        XMODEM1.ReadString(text);
        bytes = QByteArray(text.data(), qsizetype(text.size()));
    }
    return !bytes.isEmpty();
}

QByteArray TForm1::ReceiveReply(int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    // The poll steps: 100 ms while waiting for the first bytes, 10 ms while
    // collecting; the reply ends with the 41st empty 10 ms poll in a row.
    constexpr milliseconds FirstPoll(100);
    constexpr milliseconds RestPoll(10);
    constexpr milliseconds QuietPeriod = 41 * RestPoll;

    TReplyWaitScope wait(Timer1);
    QByteArray reply;
    QByteArray chunk;
    // A wait sleeps until the next poll, or less when bytes are reported or
    // its end comes first. Its ends are timed by the clock, so that neither
    // early wake-ups nor the time the polls take move them.
    const auto sleepUntil = [this](Clock::time_point poll) {
        const auto left = std::chrono::ceil<milliseconds>(poll - Clock::now()).count();
        waitForChannel(int(std::max<decltype(left)>(left, 0)));
    };

    // Waiting for the first bytes: timeoutMs / 100 steps of 100 ms (none for
    // a time-out under 100 ms), a poll at once and then at least every 100 ms.
    const int steps = timeoutMs / 100;
    if (steps > 0) {
        const Clock::time_point end = Clock::now() + steps * FirstPoll;
        while (!AbortFlag) {
            if (ReceiveData(chunk)) {
                reply = chunk;
                break;
            }
            const Clock::time_point now = Clock::now();
            if (now >= end)
                break;
            sleepUntil(std::min(now + FirstPoll, end));
        }
    }
    if (reply.isEmpty())
        return reply;

    // Collecting the rest: the reply ends once no byte came for the quiet
    // period (about 0.41 s after the last byte), or once it holds the longest
    // frame there can be.
    Clock::time_point lastBytes = Clock::now();
    while (!AbortFlag && reply.size() < MaxFrameBytes) {
        const Clock::time_point quietEnd = lastBytes + QuietPeriod;
        sleepUntil(std::min(Clock::now() + RestPoll, quietEnd));
        if (ReceiveData(chunk)) {
            reply += chunk;
            lastBytes = Clock::now();
        } else if (Clock::now() >= quietEnd) {
            break;
        }
        ProcessPendingEvents();
    }

    reply.truncate(MaxFrameBytes);
    if (UserLevel == 1)
        AppendLine(ui->Memo1, QStringLiteral("上行：") + BytesToLogHex(reply));
    return reply;
}

void TForm1::waitForChannel(int ms)
{
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(this, &TForm1::ChannelDataArrived, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec();
}

int TForm1::WaitAck()
{
    return CheckAck(ReceiveReply(3000));
}

int TForm1::WaitAckShort()
{
    return CheckAck(ReceiveReply(500));
}

int TForm1::ReadStatusReply()
{
    const TValueReply r = CheckValueReply(ReceiveReply(4000), StatusReplyWord);
    if (r.WrongWord) {
        setResultPanel(QStringLiteral("[状态读取失败，返回数据包命令字非法！]"));
        AppendLine(ui->Memo1, resultPanel());
    }
    return r.Result;
}

int TForm1::ReadSignalReply()
{
    const TValueReply r = CheckValueReply(ReceiveReply(10000), SignalReplyWord);
    if (r.WrongWord) {
        setResultPanel(QStringLiteral("[信号读取失败，返回数据包命令字非法！]"));
        AppendLine(ui->Memo1, resultPanel());
    }
    return r.Result;
}

QByteArray TForm1::ReadDataReply()
{
    return CheckDataReply(ReceiveReply(4000));
}

bool TForm1::SendRawLogged(const QByteArray& bytes)
{
    const bool sent = SendData(bytes);
    if (UserLevel == 1)
        AppendLine(ui->Memo1, QStringLiteral("下行：") + BytesToLogHex(bytes));
    return sent;
}

void TForm1::setResultPanel(const QString& text)
{
    ui->StatusBar1->setPanelText(3, text);
}

QString TForm1::resultPanel() const
{
    return ui->StatusBar1->panelText(3);
}

} // namespace orvane

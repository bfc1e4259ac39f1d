// The 200 ms reply poll: whatever the port holds is one reply; it is logged,
// decoded into a record, and the record list is saved to the data log.

#include "core/hex_text.h"
#include "core/reply_decoding.h"
#include "main_window/main_window.h"
#include "memo_lines.h"
#include "ui_Unit1.h"

#include <QDir>
#include <QStandardPaths>

namespace tessivo {

void TForm1::Timer1Timer(QObject*)
{
    if (!XComm1.Opened())
        return;
    std::string data;
    if (!XComm1.ReadString(data))
        return;
    const std::string_view reply = StripRadioHeader(data);
    const QString when = nowText();
    appendTraffic(QLatin1Char('[') + nowText() + QStringLiteral("] 接收: ") + StrToHexText(reply));
    trimTraffic();
    // A reply too short for an address and a value gives no record.
    if (const std::optional<QString> record = TransmitterRecord(reply, when))
        appendRecord(*record);
}

void TForm1::XComm1Data(TCustomComm*, std::uint32_t)
{
    // Received bytes stay queued for the next poll.
}

// Adds the record to the record list and saves the list to the data log;
// before the run's first save the previous run's file is kept, and the
// traffic log says where.
void TForm1::appendRecord(const QString& record)
{
    appendingRecord_ = true;
    AddLine(*ui->Memo2, record);
    appendingRecord_ = false;
    if (dataLog_.Current())
        dataLog_.Append(record);
    else
        dataLog_.Rebuild(ui->Memo2->toPlainText());
    const QString kept = dataLog_.KeepPrevious(
        kDataLogPath, QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    if (!kept.isEmpty())
        appendTraffic(QLatin1Char('[') + nowText() +
                      QStringLiteral("] 上次运行的数据记录已另存为 ") +
                      QDir::toNativeSeparators(kept));
    dataLog_.Save(kDataLogPath);
}

} // namespace tessivo

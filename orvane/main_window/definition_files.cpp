// Writing the loaded definition file back after the port settings changed.

#include "main_window/main_window.h"
#include "ui_Unit1.h"

#include "Gbk.h"
#include "main_window/program_state.h"

#include <QFile>
#include <QJsonDocument>

namespace orvane {

void TForm1::SaveConfigFile()
{
    if (!ConfigRoot)
        return;
    try {
        // Indented JSON, non-ASCII characters as they are, GBK, CR LF line ends.
        QString text =
            QString::fromUtf8(QJsonDocument(*ConfigRoot).toJson(QJsonDocument::Indented));
        text.replace(QChar('\n'), QStringLiteral("\r\n"));
        QFile file(ui->filename->toPlainText());
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(ToGbk(text));
    } catch (...) {
        // A failure to save is ignored: the port stays open either way.
    }
}

} // namespace orvane

// The hidden service entry: Ctrl+A in the main log shows the password box
// MaskEdit3 over it; Enter there compares the entry with the two access codes
// (their stored hashes) and raises UserLevel to 1 or 2.

#include "main_window/main_window.h"
#include "ui_Unit1.h"

#include "core/access_codes.h"
#include "core/settings.h"
#include "main_window/program_state.h"

namespace orvane {

void TForm1::Memo1KeyPress(QObject*, QChar& Key)
{
    // The character goes on to the log as usual.
    if (Key == QChar(1)) {
        ui->MaskEdit3->show();
        ui->MaskEdit3->raise();
        ui->MaskEdit3->setFocus();
    }
}

void TForm1::MaskEdit3KeyPress(QObject*, QChar& Key)
{
    if (Key != QChar(13))
        return;
    QByteArray entry = ui->MaskEdit3->text().toUtf8();
    // A code that is not configured opens nothing, not even for an empty entry.
    const int level =
        AccessLevelOf(entry, settings::AccessCodeHash(2), settings::AccessCodeHash(1));
    entry.fill('\0');
    ui->MaskEdit3->clear();
    if (level == 0)
        return; // the box stays shown and keeps the focus
    SuppressReadDone = true;
    ui->MaskEdit3->hide();
    UserLevel = level;
}

} // namespace orvane

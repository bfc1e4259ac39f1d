// Definition files: loading a main file and its extended file into the two
// lists, the start-up reload from lastfile.log, and writing the tree back.

#include "main_window/main_window.h"
#include "ui_Unit1.h"

#include "dialog_service.h"
#include "guard.h"
#include "iocfg/iocfg.h"
#include "main_window/program_state.h"

#include <QCoreApplication>
#include <QFile>
#include <QTreeWidget>

namespace orvane {

namespace {

const QString LastFileLog = QStringLiteral("./lastfile.log");
// lastfile.log holds one path; anything longer is no path of ours.
constexpr qint64 MaxLastFileBytes = 64 * 1024;

// The page's tab shown or hidden in its page control.
void SetTabShown(QTabWidget* pages, QWidget* page, bool shown)
{
    const int index = pages->indexOf(page);
    if (index >= 0)
        pages->setTabVisible(index, shown);
}

} // namespace

bool TForm1::requestRunning() const
{
    return RequestRunning();
}

void TForm1::LoadConfigFile(const QString& path)
{
    // A load inside a reply wait would delete rows under the request.
    if (requestRunning())
        return;
    ConfigRoot.reset();
    // The main list was emptied by the caller: its changes go with it.
    editChangedParams([](QStringList& changed, ParamChangeOrigins& origins) {
        ForgetListChanges(changed, origins, ParamList::Main);
    });

    DefinitionLoadResult loaded = ReadDefinitionFile(path);
    if (loaded.Kind == DefinitionLoadResult::Failure::File)
        throw AppError(loaded.Error);
    MainReadList.clear();
    if (!loaded.Ok())
        throw AppError(loaded.Error);
    ConfigRoot = std::move(*loaded.File);

    const JsonNode root(ConfigRoot->Json);
    const QString title = root.Member(u"Title").Text();
    const QString exParamFile = root.Member(u"ExParamFile").Text();
    MainChannel = exParamFile.isEmpty() ? 1 : root.Member(u"ExParamChannel").ChannelNumber();
    const QString comport = root.Member(u"Comport").Text();
    const QString baudrate = root.Member(u"Baudrate").Text();
    const QString comOption = root.Member(u"ComOption").Text();
    const QString tcpConfigIP = root.Member(u"TcpConfigIP").Text();

    if (!title.isEmpty())
        setWindowTitle(QStringLiteral("参数配置程序 ") + title);
    if (!comport.isEmpty())
        ui->Edit1->setText(comport);
    // Only a choice by the user runs the port button; these texts do not.
    if (!baudrate.isEmpty())
        ui->ComboBox1->setCurrentText(baudrate);
    if (!comOption.isEmpty())
        ui->ComboBox6->setCurrentText(comOption);

    // Rows and entries end silently at the first one that does not fit; those
    // added before stay.
    const auto addRowsAndEntries = [&] {
        const JsonNode params = root.Member(u"Params");
        if (!params.IsArray())
            return;
        for (qsizetype i = 0; i < params.Size(); ++i) {
            const JsonNode element = params.Element(i);
            if (!element.IsObject())
                return;
            const ParamRowTexts t = ReadParamRow(element);
            AddScriptParamRow(t.CMDID, t.PNAME, t.PVALUE, t.PNOTE, t.ONLIST, t.ONGET, t.ONSET);
        }
        const JsonNode buttons = root.Member(u"Buttons");
        if (!buttons.IsArray())
            return;
        for (qsizetype i = 0; i < buttons.Size(); ++i) {
            const ButtonEntryTexts b = ReadButtonEntry(buttons.Element(i));
            if (Form2)
                Form2->AddCommandEntry(b.BNAME, b.ONCLICK, b.ONREPLY);
        }
    };
    try {
        ui->ListView1->setUpdatesEnabled(false);
        const auto restoreUpdates = qScopeGuard([this] { ui->ListView1->setUpdatesEnabled(true); });
        addRowsAndEntries();
    } catch (const std::exception&) {
        // So does a row whose snippet fails.
    }

    if (!exParamFile.isEmpty()) {
        CurrentChannel = MainChannel;
        SetTabShown(ui->PageControl1, ui->TabSheet5, true);
        LoadExParamFile(exParamFile);
    } else {
        SetTabShown(ui->PageControl1, ui->TabSheet5, false);
        // Without an extended list the main list is the one to act on; left
        // as it was, a channel of -1 or 0 would leave no list or an empty one current.
        CurrentChannel = MainChannel;
    }

    const bool tcp = !tcpConfigIP.isEmpty();
    ui->GroupBox16->setVisible(tcp);
    ui->Button6->setVisible(!tcp);
    ui->Edit8->setText(tcpConfigIP);
}

void TForm1::LoadExParamFile(const QString& path)
{
    DefinitionLoadResult loaded = ReadDefinitionFile(path);
    if (loaded.Kind == DefinitionLoadResult::Failure::File)
        throw AppError(loaded.Error);
    ExReadList.clear();
    ui->ListView2->clear();
    editChangedParams([](QStringList& changed, ParamChangeOrigins& origins) {
        ForgetListChanges(changed, origins, ParamList::Ex);
    });
    if (!loaded.Ok())
        throw AppError(loaded.Error);
    ExParamRoot = std::move(*loaded.File);

    try {
        ui->ListView2->setUpdatesEnabled(false);
        const auto restoreUpdates = qScopeGuard([this] { ui->ListView2->setUpdatesEnabled(true); });
        const JsonNode params = JsonNode(ExParamRoot->Json).Member(u"Params");
        if (!params.IsArray())
            return;
        for (qsizetype i = 0; i < params.Size(); ++i) {
            const JsonNode element = params.Element(i);
            if (!element.IsObject())
                return;
            const ParamRowTexts t = ReadParamRow(element);
            AddExScriptParamRow(t.CMDID, t.PNAME, t.PVALUE, t.PNOTE, t.ONLIST, t.ONGET, t.ONSET);
        }
    } catch (const std::exception&) {
        // Ends the walk silently; the rows added before stay.
    }
}

void TForm1::N5Click(QObject*)
{
    if (requestRunning())
        return;
    const QString path = DialogService::current().openFileName(
        QCoreApplication::applicationDirPath(), QStringLiteral("*.txt"), QStringLiteral("txt"));
    if (path.isEmpty())
        return;
    ui->filename->setPlainText(path);
    QFile log(LastFileLog);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        log.write(QFile::encodeName(path)) != QFile::encodeName(path).size())
        throw AppError(
            QStringLiteral("Cannot write \"%1\": %2").arg(LastFileLog, log.errorString()));
    log.close();
    ui->ListView1->clear();
    LoadConfigFile(path);
}

void TForm1::Timer3Timer(QObject*)
{
    Timer3.stop();
    if (requestRunning()) {
        // Tried again once the request is over.
        Timer3.start();
        return;
    }
    if (!ui->filename->toPlainText().isEmpty())
        return;
    try {
        QFile log(LastFileLog);
        if (!log.open(QIODevice::ReadOnly) || log.size() > MaxLastFileBytes)
            return;
        const QString path = QFile::decodeName(log.read(MaxLastFileBytes));
        ui->filename->setPlainText(path);
        ui->ListView1->clear();
        LoadConfigFile(path);
    } catch (const std::exception&) {
        // The start-up load is silent: the program runs on with what loaded.
    }
}

void TForm1::SaveConfigFile()
{
    if (!ConfigRoot)
        return;
    // Written beside the file and renamed over it, and only while the file
    // still holds what was loaded: an edit made on disk meanwhile is kept, as
    // is a file whose written form would be too large to load again; the log
    // says so. A file read with loss is never written back. Other failures
    // leave the file as it was and are ignored.
    const DefinitionSaveResult saved =
        SaveDefinitionFileIfUnchanged(ui->filename->toPlainText(), *ConfigRoot);
    using O = DefinitionSaveResult::Outcome;
    if (saved.Kind == O::ChangedOnDisk)
        AppendMainLog(QStringLiteral("参数文件已在磁盘上被修改，端口设置未保存"));
    else if (saved.Kind == O::TooLarge)
        AppendMainLog(QStringLiteral("参数文件保存后超过16MB，端口设置未保存"));
}

void TForm1::ba1Click(QObject*)
{
    try {
        if (!ConfigRoot)
            return;
        const JsonNode params = JsonNode(ConfigRoot->Json).Member(u"Params");
        QTreeWidget* list = ui->ListView1;
        const int count = list->topLevelItemCount();
        for (qsizetype i = 0; i < params.Size(); ++i) {
            const QString cmdid = params.Element(i).Member(u"CMDID").Text();
            if (cmdid.isEmpty())
                continue;
            // From the second row to the end, then the first.
            for (int k = 0; k < count; ++k) {
                const QTreeWidgetItem* row = list->topLevelItem((k + 1) % count);
                if (row->text(ColCaption) == cmdid) {
                    SetArrayObjectMember(ConfigRoot->Json, QStringLiteral("Params"), i,
                                         QStringLiteral("PVALUE"), row->text(ColHex));
                    break;
                }
            }
        }
        const QString path = DialogService::current().saveFileName(
            QString(), QStringLiteral("*.txt"), QStringLiteral("txt"));
        if (!path.isEmpty())
            SaveDefinitionFile(path, *ConfigRoot);
    } catch (const std::exception&) {
        // Saving is silent.
    }
}

} // namespace orvane

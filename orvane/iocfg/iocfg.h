#pragma once
// The command window TForm2; its stored layout is ui/iocfg.ui. It is created
// hidden at start-up and lives until the program ends. A double-click on an
// entry of its list runs the entry's command on the main window's channel
// and shows what the entry's reply snippet makes of the reply.

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <memory>

class QCloseEvent;

namespace orvane {

class TForm2;
// The command window; set while it exists.
extern TForm2* Form2;

namespace Ui {
class TForm2;
}

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // Appends an entry of a definition file's "Buttons" to the command list:
    // its name shown, its command and reply snippets in hidden columns.
    void AddCommandEntry(const QString& name, const QString& onClick, const QString& onReply);

    void FormCreate(QObject* Sender);
    void Button1Click(QObject* Sender);
    // Runs the selected entry; does nothing without a selected entry, and
    // nothing while a command or any other request runs.
    void ListView1DblClick(QObject* Sender);
    // hexinput := the reply's hex digits; then the pending reply snippet's
    // value is appended to the window's log.
    void RunReplyScript(const QByteArray& reply);

    // Whether a command of this window runs now.
    bool CommandRunning() const { return Running; }

    // The wait for a command's reply (40 s).
    static constexpr int ReplyTimeoutMs = 40000;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void runEntry(const QString& name, const QString& onClick);
    void appendLog(const QString& line);

    bool Running = false;
    std::unique_ptr<Ui::TForm2> ui;
};

} // namespace orvane

#pragma once
// The command window TForm2; its stored layout is ui/iocfg.ui. It is created
// hidden at start-up and lives until the program ends.

#include <QWidget>

#include <memory>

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

private:
    std::unique_ptr<Ui::TForm2> ui;
};

} // namespace orvane

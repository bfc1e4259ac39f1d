#pragma once
// The record viewer, class TForm2 of module Unit2 (stored layout ui/Unit2.ui):
// one editable memo filling the window, loaded by the main window's
// "查看数据记录" button. It has no handlers of its own.

#include <QPlainTextEdit>
#include <QWidget>

#include <memory>

namespace tessivo {

namespace Ui {
class TForm2;
}

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    QPlainTextEdit* Memo1() const;

private:
    std::unique_ptr<Ui::TForm2> ui;
};

} // namespace tessivo

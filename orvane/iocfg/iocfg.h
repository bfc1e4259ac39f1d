#pragma once
// The command window TForm2; its stored layout is ui/iocfg.ui. It is created
// hidden at start-up and lives until the program ends.

#include <QWidget>

#include <memory>

namespace orvane {

namespace Ui {
class TForm2;
}

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

private:
    std::unique_ptr<Ui::TForm2> ui;
};

} // namespace orvane

#pragma once
// The file send test window TfrmFileTest; its stored layout is ui/filetest.ui.
// It is created hidden at start-up and lives until the program ends.

#include <QWidget>

#include <memory>

namespace orvane {

namespace Ui {
class TfrmFileTest;
}

class TfrmFileTest : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFileTest(QWidget* parent = nullptr);
    ~TfrmFileTest() override;

private:
    std::unique_ptr<Ui::TfrmFileTest> ui;
};

} // namespace orvane

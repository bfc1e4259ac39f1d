#include "filetest/filetest.h"
#include "ui_filetest.h"

namespace orvane {

TfrmFileTest::TfrmFileTest(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfrmFileTest>())
{
    ui->setupUi(this);
}

TfrmFileTest::~TfrmFileTest() = default;

} // namespace orvane

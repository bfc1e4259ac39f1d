/*
 * Builds the file test window from its form, which the window owns.
 */
#include "filetest.h"
#include "ui_filetest.h"

TfrmFileTest::TfrmFileTest(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfrmFileTest>())
{
    ui->setupUi(this);
}

TfrmFileTest::~TfrmFileTest() = default;

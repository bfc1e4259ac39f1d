/*
 * Builds the window from its designer form, then applies its stored layout.
 */
#include "iocfg.h"
#include "ui_iocfg.h"

#include "stored_layout.h"

TForm2::TForm2(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TForm2>())
{
    ui->setupUi(this);
    ApplyStoredLayout(this);
}

TForm2::~TForm2() = default;

#include "iocfg/iocfg.h"
#include "ui_iocfg.h"

#include "main_window/stored_layout.h"

namespace orvane {

TForm2::TForm2(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TForm2>())
{
    ui->setupUi(this);
    ApplyStoredLayout(this);
}

TForm2::~TForm2() = default;

} // namespace orvane

#include "record_viewer/record_viewer.h"

#include "ui_Unit2.h"

namespace tessivo {

TForm2::TForm2(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TForm2>())
{
    ui->setupUi(this);
    // Closing the main window ends the program even while the viewer is open.
    setAttribute(Qt::WA_QuitOnClose, false);
}

TForm2::~TForm2() = default;

QPlainTextEdit* TForm2::Memo1() const
{
    return ui->Memo1;
}

} // namespace tessivo

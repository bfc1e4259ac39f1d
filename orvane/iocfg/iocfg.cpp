#include "iocfg/iocfg.h"
#include "ui_iocfg.h"

#include "main_window/stored_layout.h"

#include <QTreeWidgetItem>

namespace orvane {

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TForm2>())
{
    Form2 = this;
    ui->setupUi(this);
    ApplyStoredLayout(this);
}

TForm2::~TForm2()
{
    if (Form2 == this)
        Form2 = nullptr;
}

void TForm2::AddCommandEntry(const QString& name, const QString& onClick, const QString& onReply)
{
    auto* entry = new QTreeWidgetItem(ui->ListView1);
    entry->setText(0, name);
    entry->setText(1, onClick);
    entry->setText(2, onReply);
}

} // namespace orvane

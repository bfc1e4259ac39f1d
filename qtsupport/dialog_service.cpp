/*
 * Holds the process-wide dialog service pointer and the Qt implementation of that service.
 * current() returns the installed service, or a QtDialogService created on first use. Each Qt
 * dialog is modal and is parented to the active window, which may be null.
 */
#include "dialog_service.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {
// The pointer is not owned, and installing another service does not delete the old one.
DialogService* installed = nullptr;

QWidget* dialogParent()
{
    return QApplication::activeWindow();
}

QString runFileDialog(QFileDialog::AcceptMode mode, const QString& startDir, const QString& filter,
                      const QString& defaultSuffix)
{
    QFileDialog dialog(dialogParent(), QString(), startDir, filter);
    dialog.setAcceptMode(mode);
    // An open dialog accepts only an existing file, while a save dialog accepts any name.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    // QFileDialog takes the suffix without its dot, so ".txt" becomes "txt".
    dialog.setDefaultSuffix(defaultSuffix.startsWith('.') ? defaultSuffix.mid(1) : defaultSuffix);
    // A rejected dialog, or one with no selection, gives the empty string, which callers read as a
    // cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}
} // namespace

DialogService& DialogService::current()
{
    // This service is used whenever nothing is installed, including after install(nullptr).
    static QtDialogService qtDialogs;
    return installed ? *installed : qtDialogs;
}

void DialogService::install(DialogService* service)
{
    installed = service;
}

QString ApplicationCaption()
{
    // The caption is the display name when that is nonempty; otherwise it is the name that
    // SetApplicationTitle sets.
    const QString title = QGuiApplication::applicationDisplayName();
    return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

void SetApplicationTitle(const QString& title)
{
    QCoreApplication::setApplicationName(title);
}

void QtDialogService::showMessage(const QString& caption, const QString& text)
{
    QMessageBox::information(dialogParent(), caption, text, QMessageBox::Ok);
}

bool QtDialogService::askOkCancel(const QString& caption, const QString& text)
{
    // Any answer other than Ok, including closing the box, gives false.
    return QMessageBox::question(dialogParent(), caption, text,
                                 QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void QtDialogService::showError(const QString& caption, const QString& text)
{
    QMessageBox::critical(dialogParent(), caption, text, QMessageBox::Ok);
}

QString QtDialogService::openFileName(const QString& startDir, const QString& filter,
                                      const QString& defaultSuffix)
{
    return runFileDialog(QFileDialog::AcceptOpen, startDir, filter, defaultSuffix);
}

QString QtDialogService::saveFileName(const QString& startDir, const QString& filter,
                                      const QString& defaultSuffix)
{
    return runFileDialog(QFileDialog::AcceptSave, startDir, filter, defaultSuffix);
}

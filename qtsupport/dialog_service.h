#pragma once
// Message boxes, error boxes and file dialogs go through one service, so that
// production shows Qt dialogs and tests script the answers and read the texts.

#include <QString>

class DialogService {
public:
    virtual ~DialogService() = default;

    // A message box with one OK button.
    virtual void showMessage(const QString& caption, const QString& text) = 0;
    // A message box with OK and Cancel; true when OK was chosen.
    virtual bool askOkCancel(const QString& caption, const QString& text) = 0;
    // The platform's error box for an exception that no handler caught.
    virtual void showError(const QString& caption, const QString& text) = 0;
    // File dialogs; an empty result means the user cancelled.
    virtual QString openFileName(const QString& startDir, const QString& filter,
                                 const QString& defaultSuffix) = 0;
    virtual QString saveFileName(const QString& startDir, const QString& filter,
                                 const QString& defaultSuffix) = 0;

    // The service in use; a Qt-dialog service unless one was installed.
    static DialogService& current();
    // Installs a service (not owned); nullptr goes back to the Qt dialogs.
    static void install(DialogService* service);
};

// Caption of the program's message and error boxes: the application title, or
// the executable's name while no title is set.
QString ApplicationCaption();

// Sets the application title: the caption of the message and error boxes, and
// what the title bar shows for a window whose caption is empty. It is the
// application's name, not its display name: Qt adds a display name to every
// window's title bar ("caption — name"), where a window's own caption must
// stand alone.
void SetApplicationTitle(const QString& title);

class QtDialogService : public DialogService {
public:
    void showMessage(const QString& caption, const QString& text) override;
    bool askOkCancel(const QString& caption, const QString& text) override;
    void showError(const QString& caption, const QString& text) override;
    QString openFileName(const QString& startDir, const QString& filter,
                         const QString& defaultSuffix) override;
    QString saveFileName(const QString& startDir, const QString& filter,
                         const QString& defaultSuffix) override;
};

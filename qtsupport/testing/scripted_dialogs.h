#pragma once
// A dialog service for tests: records every box it is asked to show and answers
// from a script, so no test ever opens a real modal dialog.

#include "dialog_service.h"

#include <QList>
#include <QString>
#include <QStringList>

class ScriptedDialogs : public DialogService {
public:
    enum class Kind { Message, Question, Error, OpenFile, SaveFile };
    struct Shown {
        Kind kind;
        QString caption;
        QString text;
    };

    // Installs itself for its lifetime.
    ScriptedDialogs();
    ~ScriptedDialogs() override;

    // Answers of the next questions (true = OK); when none is queued, OK.
    void answerQuestions(QList<bool> answers) { questionAnswers_ = std::move(answers); }
    // Answers of the next file dialogs; when none is queued, cancel (empty).
    void answerFiles(QStringList paths) { fileAnswers_ = std::move(paths); }

    const QList<Shown>& shown() const { return shown_; }
    QStringList texts(Kind kind) const;
    void clear() { shown_.clear(); }

    void showMessage(const QString& caption, const QString& text) override;
    bool askOkCancel(const QString& caption, const QString& text) override;
    void showError(const QString& caption, const QString& text) override;
    QString openFileName(const QString& startDir, const QString& filter,
                         const QString& defaultSuffix) override;
    QString saveFileName(const QString& startDir, const QString& filter,
                         const QString& defaultSuffix) override;

private:
    QString nextFile();

    QList<Shown> shown_;
    QList<bool> questionAnswers_;
    QStringList fileAnswers_;
};

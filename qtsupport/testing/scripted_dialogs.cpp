/*
 * Records each dialog request in shown_ in call order and answers from queues filled by
 * answerQuestions and answerFiles, taking answers from the front. Construction installs the object
 * as the DialogService and destruction installs null.
 */
#include "testing/scripted_dialogs.h"

ScriptedDialogs::ScriptedDialogs()
{
    DialogService::install(this);
}

ScriptedDialogs::~ScriptedDialogs()
{
    DialogService::install(nullptr);
}

QStringList ScriptedDialogs::texts(Kind kind) const
{
    QStringList result;
    for (const Shown& s : shown_)
        if (s.kind == kind)
            result << s.text;
    return result;
}

void ScriptedDialogs::showMessage(const QString& caption, const QString& text)
{
    shown_.append({Kind::Message, caption, text});
}

bool ScriptedDialogs::askOkCancel(const QString& caption, const QString& text)
{
    shown_.append({Kind::Question, caption, text});
    // With answers {false} and two questions, the first gets false and the second true.
    return questionAnswers_.isEmpty() ? true : questionAnswers_.takeFirst();
}

void ScriptedDialogs::showError(const QString& caption, const QString& text)
{
    shown_.append({Kind::Error, caption, text});
}

QString ScriptedDialogs::nextFile()
{
    return fileAnswers_.isEmpty() ? QString() : fileAnswers_.takeFirst();
}

QString ScriptedDialogs::openFileName(const QString& startDir, const QString& filter,
                                      const QString&)
{
    // File dialogs store startDir in the caption field and filter in the text field; defaultSuffix
    // is not recorded.
    shown_.append({Kind::OpenFile, startDir, filter});
    return nextFile();
}

QString ScriptedDialogs::saveFileName(const QString& startDir, const QString& filter,
                                      const QString&)
{
    shown_.append({Kind::SaveFile, startDir, filter});
    return nextFile();
}

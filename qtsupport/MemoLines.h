#pragma once
// The programs' own writes to their log memos. They keep no undo history: a
// log that is appended to (and trimmed) all day would otherwise hold every line
// it ever showed in its undo stack. What the user types stays undoable until
// the program's next write.

#include <QPlainTextEdit>
#include <QString>
#include <QTextDocument>

// Switches a memo's undo history off for the lifetime of the object.
class NoUndo {
public:
    explicit NoUndo(QPlainTextEdit& memo) : doc_(*memo.document())
    {
        doc_.setUndoRedoEnabled(false);
    }
    ~NoUndo() { doc_.setUndoRedoEnabled(true); }
    NoUndo(const NoUndo&) = delete;
    NoUndo& operator=(const NoUndo&) = delete;

private:
    QTextDocument& doc_;
};

// Appends one line to a memo, without undo history.
inline void AppendLine(QPlainTextEdit* memo, const QString& line)
{
    const NoUndo noUndo(*memo);
    memo->appendPlainText(line);
}

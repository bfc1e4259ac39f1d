#pragma once
// The programs' own writes to their log memos. They keep no undo history: a
// log that is appended to (and trimmed) all day would otherwise hold every line
// it ever showed in its undo stack. What the user types stays undoable until
// the program's next write.
//
// A log keeps its newest lines only: once a write takes it past MaxLogChars
// characters or MaxLogLines lines, its oldest lines are removed, whole, until
// it holds no more than seven eighths of either (removing in batches keeps a
// steady stream of lines as cheap as without the bound). The lines kept are
// never changed; the newest line is kept whatever its length.

#include <QPlainTextEdit>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

// About 2 MiB of text (UTF-16) and, at some 600 bytes of bookkeeping a line,
// 6 MB of lines: a log's memory stays under 10 MB.
inline constexpr int MaxLogChars = 1 << 20;
inline constexpr int MaxLogLines = 10000;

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

// Removes a log's oldest lines once it holds more than the bounds allow; call
// it with the undo history off.
inline void TrimLog(QPlainTextEdit& memo)
{
    QTextDocument& doc = *memo.document();
    if (doc.characterCount() <= MaxLogChars && doc.blockCount() <= MaxLogLines)
        return;
    const int extraChars = doc.characterCount() - MaxLogChars / 8 * 7;
    const int extraLines = doc.blockCount() - MaxLogLines / 8 * 7;
    int chars = 0;
    int lines = 0;
    QTextBlock keep = doc.begin();
    while (keep.next().isValid() && (chars < extraChars || lines < extraLines)) {
        chars += keep.length(); // its text and the line break after it
        ++lines;
        keep = keep.next();
    }
    QTextCursor cursor(&doc);
    cursor.setPosition(keep.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

// Appends one line to a memo, without undo history, within the log's bounds.
inline void AppendLine(QPlainTextEdit* memo, const QString& line)
{
    const NoUndo noUndo(*memo);
    memo->appendPlainText(line);
    TrimLog(*memo);
}

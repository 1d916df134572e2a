#pragma once
#include <QList>
#include <QString>
#include <functional>

class QWidget;

// Every message box of the program goes through here, so tests can replace the real boxes
// with a recorder that notes each text and answers questions as scripted.
namespace platform {

enum class BoxKind { Plain, Info, Question, Error };

// Every box is owned by the window that asked (`parent`, any widget of it), so it opens above
// that window even when the window stays on top. Only start-up, before any window exists,
// passes nullptr (the box then belongs to the active window, if any). Texts are always shown as
// plain text: they may hold what a server or a file said, which must never be read as markup.
// A box is at least wide enough to show its whole caption.

// The toolkit's plain box (ShowMessage): the application title as caption, an OK button.
void showMessage(QWidget *parent, const QString &text);
// A box with the caller's caption, the question-mark icon and an OK button.
void messageBox(QWidget *parent, const QString &text, const QString &caption);
// A Yes/No question; true for Yes.
bool askYesNo(QWidget *parent, const QString &text, const QString &caption);
// A Yes/No/Cancel question (Cancel also when the box is closed).
enum class Answer { Yes, No, Cancel };
Answer askYesNoCancel(QWidget *parent, const QString &text, const QString &caption);
// The application's standard error box, showing an engine's or the system's text.
void showError(QWidget *parent, const QString &text);

// Runs a handler's body; any exception that escapes it ends the operation with the
// standard error box above `parent`'s window, and the program goes on.
void runGuarded(QWidget *parent, const std::function<void()> &body);

// The width a box keeps beside its caption for the frame's icon and buttons.
constexpr int captionFrameRoom = 160;

struct Record {
    BoxKind kind;
    QString caption;
    QString text;
    QWidget *parent = nullptr; // the window the box would have opened above
};

// While one exists, no box is shown: each is recorded, and questions take the scripted
// answers in order (No when none is left).
class MessageRecorder
{
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    void answerNext(bool yes) { answers.append(yes); }
    // Scripted answers of the Yes/No/Cancel questions (Cancel when none is left).
    void chooseNext(Answer a) { choices.append(a); }
    QStringList texts() const;
    const Record &last() const { return records.last(); }
    void clear() { records.clear(); }

    QList<Record> records;
    QList<bool> answers;
    QList<Answer> choices;
};

} // namespace platform

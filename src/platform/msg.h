#pragma once
#include <QList>
#include <QString>
#include <functional>

// Every message box of the program goes through here, so tests can replace the real boxes
// with a recorder that notes each text and answers questions as scripted.
namespace platform {

enum class BoxKind { Plain, Info, Question, Error };

// The toolkit's plain box (ShowMessage): the application title as caption, an OK button.
void showMessage(const QString &text);
// A box with the caller's caption, the question-mark icon and an OK button.
void messageBox(const QString &text, const QString &caption);
// A Yes/No question; true for Yes.
bool askYesNo(const QString &text, const QString &caption);
// The application's standard error box, showing an engine's or the system's text.
void showError(const QString &text);

// Runs a handler's body; any exception that escapes it ends the operation with the
// standard error box, and the program goes on.
void runGuarded(const std::function<void()> &body);

struct Record {
    BoxKind kind;
    QString caption;
    QString text;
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
    QStringList texts() const;
    const Record &last() const { return records.last(); }
    void clear() { records.clear(); }

    QList<Record> records;
    QList<bool> answers;
};

} // namespace platform

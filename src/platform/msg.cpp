#include "platform/msg.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

namespace platform {

static MessageRecorder *recorder = nullptr;

MessageRecorder::MessageRecorder()
{
    recorder = this;
}

MessageRecorder::~MessageRecorder()
{
    if (recorder == this)
        recorder = nullptr;
}

QStringList MessageRecorder::texts() const
{
    QStringList r;
    for (const Record &rec : records)
        r << rec.text;
    return r;
}

static QWidget *parentWindow()
{
    return QApplication::activeWindow();
}

static QString appTitle()
{
    const QString t = QApplication::applicationName();
    return t.isEmpty() ? QStringLiteral("Lexorin") : t;
}

void showMessage(const QString &text)
{
    if (recorder) {
        recorder->records.append({BoxKind::Plain, appTitle(), text});
        return;
    }
    QMessageBox::information(parentWindow(), appTitle(), text);
}

void messageBox(const QString &text, const QString &caption)
{
    if (recorder) {
        recorder->records.append({BoxKind::Info, caption, text});
        return;
    }
    // The program's own captioned boxes carry the question-mark icon and one OK button.
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok, parentWindow());
    box.exec();
}

bool askYesNo(const QString &text, const QString &caption)
{
    if (recorder) {
        recorder->records.append({BoxKind::Question, caption, text});
        return recorder->answers.isEmpty() ? false : recorder->answers.takeFirst();
    }
    return QMessageBox::question(parentWindow(), caption, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void showError(const QString &text)
{
    if (recorder) {
        recorder->records.append({BoxKind::Error, appTitle(), text});
        return;
    }
    QMessageBox::critical(parentWindow(), appTitle(), text);
}

void runGuarded(const std::function<void()> &body)
{
    try {
        body();
    } catch (const std::exception &e) {
        // The engine's or system's own text stays, under a line the user can read.
        showError(QStringLiteral("操作未能完成：\n") + QString::fromUtf8(e.what()));
    }
}

} // namespace platform

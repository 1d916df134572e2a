#include "platform/msg.h"

#include <QApplication>
#include <QGridLayout>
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

// The top-level window of the asking widget; the active window when none was given.
static QWidget *ownerOf(QWidget *parent)
{
    if (parent)
        return parent->window();
    return QApplication::activeWindow();
}

static QString appTitle()
{
    const QString t = QApplication::applicationName();
    return t.isEmpty() ? QStringLiteral("Lexorin") : t;
}

// The toolkit sizes a box by its text and leaves only a little room for the caption, but the
// window manager puts its own buttons and icon beside the caption: a short text cut the caption
// ("Le…rin"). A spacer as wide as the caption in a bold title face, plus room for that frame,
// keeps it whole.
static void fitCaption(QMessageBox &box)
{
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid)
        return;
    QFont face = QApplication::font("QMdiSubWindowTitleBar");
    face.setBold(true);
    const int width = QFontMetrics(face).horizontalAdvance(box.windowTitle()) * 5 / 4 + captionFrameRoom;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

static QMessageBox::StandardButton runBox(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                                          const QString &text, QMessageBox::StandardButtons buttons,
                                          QMessageBox::StandardButton def)
{
    QMessageBox box(icon, caption, text, buttons, ownerOf(parent));
    box.setTextFormat(Qt::PlainText);
    fitCaption(box);
    if (def != QMessageBox::NoButton)
        box.setDefaultButton(def);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void showMessage(QWidget *parent, const QString &text)
{
    if (recorder) {
        recorder->records.append({BoxKind::Plain, appTitle(), text, ownerOf(parent)});
        return;
    }
    runBox(parent, QMessageBox::Information, appTitle(), text, QMessageBox::Ok, QMessageBox::NoButton);
}

void messageBox(QWidget *parent, const QString &text, const QString &caption)
{
    if (recorder) {
        recorder->records.append({BoxKind::Info, caption, text, ownerOf(parent)});
        return;
    }
    // The program's own captioned boxes carry the question-mark icon and one OK button.
    runBox(parent, QMessageBox::Question, caption, text, QMessageBox::Ok, QMessageBox::NoButton);
}

bool askYesNo(QWidget *parent, const QString &text, const QString &caption)
{
    if (recorder) {
        recorder->records.append({BoxKind::Question, caption, text, ownerOf(parent)});
        return recorder->answers.isEmpty() ? false : recorder->answers.takeFirst();
    }
    return runBox(parent, QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                  QMessageBox::No) == QMessageBox::Yes;
}

Answer askYesNoCancel(QWidget *parent, const QString &text, const QString &caption)
{
    if (recorder) {
        recorder->records.append({BoxKind::Question, caption, text, ownerOf(parent)});
        return recorder->choices.isEmpty() ? Answer::Cancel : recorder->choices.takeFirst();
    }
    const auto b = runBox(parent, QMessageBox::Question, caption, text,
                          QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
    return b == QMessageBox::Yes ? Answer::Yes : b == QMessageBox::No ? Answer::No : Answer::Cancel;
}

void showError(QWidget *parent, const QString &text)
{
    if (recorder) {
        recorder->records.append({BoxKind::Error, appTitle(), text, ownerOf(parent)});
        return;
    }
    runBox(parent, QMessageBox::Critical, appTitle(), text, QMessageBox::Ok, QMessageBox::NoButton);
}

void runGuarded(QWidget *parent, const std::function<void()> &body)
{
    try {
        body();
    } catch (const std::exception &e) {
        // The engine's or system's own text stays, under a line the user can read.
        showError(parent, QStringLiteral("操作未能完成：\n") + QString::fromUtf8(e.what()));
    }
}

} // namespace platform

#include "app/lookupcommand.h"
#include "app/tform1.h"
#include "platform/msg.h"
#include "reference/funpage.h"
#include "reference/funquery.h"
#include "storage/datamodules.h"
#include "storage/db.h"
#include "search/quickfind.h"
#include "widgets/mainstate.h"

#include <QLineEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

namespace {

// With LEXORIN_LOOKUP_PROBE set, each look-up prints one line on its end: "lexorin-lookup-shown
// NAME" once the function's details are on the page, "lexorin-lookup-list QUERY" when quick
// find's list opened, "lexorin-lookup-error TEXT" when it was refused. Tests and the benchmark
// read them.
void probe(const char *what, const QString &text)
{
    if (qEnvironmentVariableIsEmpty("LEXORIN_LOOKUP_PROBE"))
        return;
    std::printf("lexorin-lookup-%s %s\n", what, text.toUtf8().constData());
    std::fflush(stdout);
}

// Reports the hit once the page shows it (on a switch the page waits for the tree first).
void probeShown(TForm1 *form, const search::Hit &hit)
{
    if (qEnvironmentVariableIsEmpty("LEXORIN_LOOKUP_PROBE"))
        return;
    if (hit.kind != search::Hit::Library) {
        probe("shown", hit.name);
        return;
    }
    auto *timer = new QTimer(form);
    int left = 3000;
    QObject::connect(timer, &QTimer::timeout, form, [form, timer, hit, left]() mutable {
        if (form->pc1->currentIndex() == 1 && form->state->pubconn == hit.library
            && form->TabSheet2->Edit3->text() == hit.name) {
            timer->deleteLater();
            // After the paint that shows it.
            QTimer::singleShot(0, form, [hit] { probe("shown", hit.name); });
        } else if (--left <= 0) {
            timer->deleteLater();
            probe("error", QStringLiteral("not shown"));
        }
    });
    timer->start(5);
}

} // namespace

void bringToFront(TForm1 *form)
{
    if (form->isMinimized())
        form->showNormal();
    form->show();
    form->raise();
    form->activateWindow();
}

// Whether a library holds the name in exactly this case: one indexed read of the file, no list of
// names. User libraries are left to the full search.
static lookup::Look exactInFile(const quick::Segment &s, const QString &name, bool exact, QString &found)
{
    if (s.kind != search::Hit::Library || !exact)
        return lookup::Look::Unknown;
    try {
        funquery::FunctionDetail d;
        bool there = false;
        if (!funquery::readFunction(*sqdm(), s.library, QStringLiteral("xefun"), name, d, there))
            return lookup::Look::Unknown;
        if (!there || d.name != name)
            return there ? lookup::Look::Unknown : lookup::Look::Missing;
        found = d.name;
        return lookup::Look::Found;
    } catch (const DbError &) {
        return lookup::Look::Unknown;
    }
}

void runLookup(TForm1 *form, const lookup::Request &request, bool atStart)
{
    bringToFront(form);
    // A name spelt as stored is read from its file; only otherwise are the names of every library
    // gathered.
    lookup::Outcome o;
    if (!lookup::resolveExact(form->quickFind->heads(), request, form->state->pubconn, exactInFile, o))
        o = lookup::resolve(form->quickFind->segments(), request, form->state->pubconn);
    if (o.found) {
        // Watching before showing: a library's details come on the screen before the tree's wait
        // has ended, and the wait runs the event loop that the watch needs.
        probeShown(form, o.hit);
        form->showHit(o.hit, atStart);
        return;
    }
    // The welcome page was skipped for a function that is not shown after all.
    if (form->pc1->currentIndex() == 0 && TForm1::skipWelcome) {
        TForm1::skipWelcome = false;
        form->mywelcome();
    }
    if (!o.error.isEmpty()) {
        probe("error", o.error);
        platform::showMessage(form, o.error);
        return;
    }
    form->quickFind->edit->setText(o.listQuery);
    form->quickFind->focusBox();
    probe("list", o.listQuery);
}

/*
 * busyWait pumps events until the time is up, and the waiting flag it sets is what busyNow
 * reports.
 */
#include "widgets/busywait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

namespace {
bool waiting = false;
} // namespace

bool busyWait(int ms)
{
    // A nested call refuses at once and leaves the outer wait's flag alone.
    if (waiting)
        return false;
    waiting = true;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Nothing pending: give the processor back instead of spinning.
        if (clock.elapsed() < ms)
            QThread::msleep(qMin<qint64>(5, ms - clock.elapsed()));
    }
    waiting = false;
    return true;
}

bool busyNow()
{
    return waiting;
}

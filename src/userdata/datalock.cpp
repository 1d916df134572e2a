/*
 * Keeps one descriptor on the folder's lock file, opened by take on first use and closed only by
 * release or the destructor. Each hold asks flock without waiting, and a failed first hold closes
 * the descriptor again.
 */
#include "userdata/datalock.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace userdata {

DataLock::~DataLock()
{
    release();
}

QString DataLock::lockPath(const QString &home)
{
    QString h = QDir::fromNativeSeparators(home);
    if (!h.endsWith(QLatin1Char('/')))
        h += QLatin1Char('/');
    // "/home/u/data" becomes "/home/u/data/lexorin.lock"; an existing trailing slash is not
    // doubled.
    return h + QStringLiteral("lexorin.lock");
}

bool DataLock::take(const QString &home, int operation)
{
    if (fd_ < 0) {
        // An open descriptor is reused, so a second call converts the lock on it instead of adding
        // one.
        fd_ = ::open(QFile::encodeName(lockPath(home)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            return false;
    }
    // LOCK_NB makes a conflicting hold fail at once instead of waiting.
    if (::flock(fd_, operation | LOCK_NB) == 0)
        return true;
    return false;
}

bool DataLock::holdShared(const QString &home)
{
    const bool ok = take(home, LOCK_SH);
    if (!ok)
        release();
    return ok;
}

bool DataLock::holdExclusive(const QString &home)
{
    const bool had = fd_ >= 0;
    const bool ok = take(home, LOCK_EX);
    // A failed conversion keeps the shared lock it had (flock converts without dropping only
    // when it succeeds: re-take it to be sure).
    if (!ok && had)
        ::flock(fd_, LOCK_SH | LOCK_NB);
    else if (!ok)
        release();
    return ok;
}

void DataLock::share()
{
    if (fd_ >= 0)
        ::flock(fd_, LOCK_SH | LOCK_NB);
}

void DataLock::release()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace userdata

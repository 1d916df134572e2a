#pragma once
#include <QString>

// The program's mark on a data folder: while it runs it holds a shared lock (flock) on the
// folder's "lexorin.lock". A restore needs the folder to itself and asks for the exclusive
// lock, which fails while any program holds the shared one. The lock goes with the process, so
// a crashed program leaves nothing behind. The file descriptor is closed on exec, so a
// restarted program does not inherit it.
namespace userdata {

class DataLock
{
public:
    DataLock() = default;
    ~DataLock();
    DataLock(const DataLock &) = delete;
    DataLock &operator=(const DataLock &) = delete;

    // The program's shared hold; false when the folder cannot hold the lock file.
    bool holdShared(const QString &home);
    // The whole folder, now or never (no waiting). A holder of the shared lock may ask too: it
    // then gets it only when no other program holds the folder.
    bool holdExclusive(const QString &home);
    // Back from exclusive to shared.
    void share();
    void release();
    bool isHeld() const { return fd_ >= 0; }

    static QString lockPath(const QString &home);

private:
    bool take(const QString &home, int operation);
    int fd_ = -1;
};

} // namespace userdata

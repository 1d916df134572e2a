#pragma once
#include <QString>
#include <QtGlobal>

// What tells one file from another at the same path: a file deleted and another renamed into
// its place has a new inode; a file rewritten in place has a new size or modification time.
struct FileIdentity {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0; // nanoseconds since the epoch

    bool operator==(const FileIdentity &o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size
               && mtimeNs == o.mtimeNs;
    }
    bool operator!=(const FileIdentity &o) const { return !(*this == o); }
};

// The identity of the file at `path` now (exists is false when there is none).
FileIdentity fileIdentity(const QString &path);

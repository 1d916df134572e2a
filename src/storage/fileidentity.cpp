/*
 * Fills a FileIdentity from stat() of the path; an empty path or a failed stat returns the default
 * identity, with exists false.
 */
#include "storage/fileidentity.h"

#include <QFile>
#include <sys/stat.h>

FileIdentity fileIdentity(const QString &path)
{
    FileIdentity id;
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return id;
    id.exists = true;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.size = qint64(st.st_size);
    id.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

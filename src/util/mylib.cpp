/*
 * Implements the Tmylib text extraction, folder lookup and feedback mail on top of two helpers
 * that mimic 1-based Copy and Pos. copyab and dels1tos2 walk a string by those positions.
 * programDir, getpath, shippedpath and installed share the override set by setProgramDir and the
 * test for the installed marker file. contactus builds its URL with contactUrl and passes it to
 * the shell opener.
 */
#include "util/mylib.h"
#include "util/shell.h"
#include "util/text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrlQuery>

namespace {

// Copy(s, i, n) with 1-based i: i below 1 counts as 1, negative n gives nothing.
QString copyText(const QString &s, int i, int n)
{
    // Example: copyText("abcdef", 0, 2) moves i to 1 and gives "ab"; copyText("abc", 5, 2) gives
    // an empty string.
    if (i < 1)
        i = 1;
    if (n <= 0 || i > s.size())
        return QString();
    return s.mid(i - 1, n);
}

// Gives a 1-based position, or 0 when x is absent, because indexOf's -1 becomes 0.
int posText(const QString &x, const QString &s)
{
    return s.indexOf(x) + 1;
}

} // namespace

// Joins every span from Before through the end of After with blank lines. Example: Src
// "a[x]b[y]c", Before "[", After "]" gives "[x]", then the rest "b[y]c" gives "[y]", then the rest
// "c" holds no "]", so the result is "[x]\r\n\r\n[y]".
QString Tmylib::copyab(const QString &SrcIn, const QString &Before, const QString &After)
{
    using lexorin::trimText;
    QString Src = SrcIn;
    QString acc;
    do {
        const int p = posText(Before, Src);
        const int q = posText(After, Src) + After.size();
        const QString piece = trimText(copyText(Src, p, q - p));
        // The trim drops the leading separator on the first pass, while acc is still empty.
        acc = trimText(acc + QStringLiteral("\r\n\r\n") + piece);
        Src = copyText(Src, q, Src.size());
    } while (!After.isEmpty() && Src.contains(After));
    return acc;
}

// Replaces each span from bef through ed with one space until a bef or its ed is missing. Example:
// "a<b>c" with "<" and ">" gives "a c". An empty bef or ed returns the trimmed source.
QString Tmylib::dels1tos2(const QString &SrcIn, const QString &bef, const QString &ed)
{
    using lexorin::trimText;
    QString Src = SrcIn;
    for (;;) {
        const int p = bef.isEmpty() ? 0 : posText(bef, Src);
        if (p == 0)
            return trimText(Src);
        const QString rest = trimText(copyText(Src, p + bef.size(), Src.size()));
        const QString head = copyText(Src, 1, p - 1);
        // ed is searched for only after bef, in the trimmed rest, so an ed that comes before bef
        // does not count.
        const int r = ed.isEmpty() ? 0 : posText(ed, rest);
        if (r == 0)
            return trimText(Src);
        Src = trimText(head + QLatin1Char(' ') + copyText(rest, r + ed.size(), rest.size()));
    }
}

namespace {

// A function-local static, so setProgramDir and programDir share one string; empty means no
// override.
QString &programDirOverride()
{
    static QString dir;
    return dir;
}

QString withSlash(const QString &path)
{
    QString dir = QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath());
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

bool installedAt(const QString &programDir)
{
    return QFileInfo(QDir(programDir).filePath(QLatin1String(Tmylib::kInstalledMarker))).isFile();
}

// $XDG_DATA_HOME/lexorin; a relative XDG_DATA_HOME is ignored, as the XDG rules say.
QString userDataDir()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/lexorin");
}

} // namespace

// applicationDirPath is asked only when an application object exists; otherwise the current
// directory stands in.
QString Tmylib::programDir()
{
    if (!programDirOverride().isEmpty())
        return programDirOverride();
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
}

void Tmylib::setProgramDir(const QString &dir)
{
    programDirOverride() = dir;
}

bool Tmylib::installed()
{
    return installedAt(programDir());
}

QString Tmylib::getpath()
{
    // LEXORIN_HOME wins even in installed mode.
    QString dir = qEnvironmentVariable("LEXORIN_HOME");
    if (dir.isEmpty()) {
        dir = programDir();
        if (installedAt(dir))
            dir = userDataDir();
    }
    return withSlash(dir);
}

QString Tmylib::shippedpath()
{
    const QString prog = programDir();
    // cleanPath resolves the "..": a program folder /usr/lib/lexorin gives /usr/share/lexorin/.
    if (installedAt(prog))
        return withSlash(QDir::cleanPath(prog + QStringLiteral("/../../share/lexorin")));
    return getpath();
}

void Tmylib::mycreate(const QString &S, const QString &sub)
{
    QDir dir(S);
    const QFileInfo existing(dir.filePath(sub));
    if (existing.isDir())
        return;
    dir.mkdir(sub); // a failure is ignored: the caller's next file operation reports it
}

QUrl Tmylib::contactUrl(const QString &ead, const QString &s1, const QString &s3)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(ead);
    QUrlQuery q;
    // Full percent-encoding, so '&', '=', '#' or '+' in a subject or body cannot change the message.
    q.addQueryItem(QStringLiteral("subject"), QString::fromLatin1(QUrl::toPercentEncoding(s1)));
    q.addQueryItem(QStringLiteral("Body"), QString::fromLatin1(QUrl::toPercentEncoding(s3)));
    // The query is already fully encoded, so StrictMode keeps it exactly as built.
    url.setQuery(q.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

void Tmylib::contactus(const QString &ead, const QString &s1, const QString &s3)
{
    lexorin::openUrl(contactUrl(ead, s1, s3));
}

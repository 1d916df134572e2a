/*
 * Builds what is sent to the server and parses what comes back. Form bodies and the GBK search
 * keyword are percent-encoded byte by byte. A catalogue reply is saved as a working file and read
 * as INI sections, and a download descriptor is read tag by tag into a Descriptor. The remaining
 * helpers turn a row's address into a local path, file name, extension and FileKind, and refuse
 * any address that would leave the target folder. The functions keep no state beyond the constant
 * tables they build once.
 */
#include "download/protocol.h"

#include "util/gbk.h"
#include "util/inifile.h"
#include "util/text.h"

#include <QLocale>
#include <QSaveFile>
#include <QSet>
#include <QUrl>
#include <cstring>

namespace Download {

static bool isAsciiAlnum(uchar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

static void appendEncoded(QByteArray &out, const QByteArray &bytes, const char *kept)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : bytes) {
        const uchar c = uchar(ch);
        // The c check matters: strchr also finds the kept string's terminating zero, so without
        // the check a zero byte would be copied raw instead of written as %00.
        if (isAsciiAlnum(c) || (c && std::strchr(kept, char(c)))) {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            // Every other byte becomes '%' and two upper-case hex digits, for example 0x2F ('/')
            // as %2F, and each byte of a multibyte character is encoded separately.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

QByteArray formBody(const QList<QPair<QString, QString>> &fields)
{
    QByteArray out;
    for (const auto &f : fields) {
        if (!out.isEmpty())
            out += '&';
        // Names and values share the kept set '*', '-', '.', '_', so the pair ("a b", "x/y") gives
        // a+b=x%2Fy.
        appendEncoded(out, f.first.toUtf8(), "*-._");
        out += '=';
        appendEncoded(out, f.second.toUtf8(), "*-._");
    }
    return out;
}

QString keywordValue(const QString &keyword)
{
    QByteArray out;
    // Every output byte is ASCII, so reading it as Latin-1 loses nothing.
    appendEncoded(out, lexorin::toGbk(keyword), "*@._-$!'()");
    return QString::fromLatin1(out);
}

bool isNoData(const QString &reply)
{
    return lexorin::asciiLower(lexorin::trimText(reply)) == QLatin1String("nodata");
}

QString priceText(const QString &pay)
{
    bool ok = false;
    const double d = lexorin::trimText(pay).toDouble(&ok);
    // The parse ignores the locale: "9,9" fails and gives "0", as do infinity and NaN, while
    // "25.00" comes out as "25".
    if (!ok || !qIsFinite(d))
        return QStringLiteral("0");
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

QVector<CatalogueRecord> readCatalogue(const QString &reply, const QString &iniPath)
{
    QString text = reply;
    // Line breaks are restored before the text is saved and parsed, so the file and the parser see
    // the same lines.
    text.replace(QLatin1String("<br/>"), QLatin1String("\r\n"));
    // The working copy is UTF-8, the code page of this system, so it would read back as the
    // text it was written from: that text is read, not the file again.
    QSaveFile out(iniPath);
    if (out.open(QIODevice::WriteOnly)) {
        // In pieces, a pair of surrogates never parted, so no copy of the whole is made.
        constexpr int piece = 1 << 16;
        // Example: with a high surrogate at index 65535 of a longer text, the first piece takes
        // 65535 characters and the pair starts the next piece; the final piece is not checked
        // because nothing follows it.
        for (int at = 0; at < text.size();) {
            int n = qMin(piece, text.size() - at);
            if (at + n < text.size() && text.at(at + n - 1).isHighSurrogate())
                --n;
            out.write(text.midRef(at, n).toUtf8());
            at += n;
        }
        // commit replaces the file only after all pieces are written; if open failed, the reply is
        // still parsed below.
        out.commit();
    }
    const IniFile ini(iniPath, text);
    static const QStringList keys{QStringLiteral("title"), QStringLiteral("pay"), QStringLiteral("id"),
                                  QStringLiteral("dem"), QStringLiteral("buyurl")};
    // Positions match keys, so v.at(1) is pay and v.at(2) is id, and each reads "0" when the
    // section lacks it.
    static const QStringList defaults{QString(), QStringLiteral("0"), QStringLiteral("0"), QString(), QString()};
    QVector<CatalogueRecord> records;
    records.reserve(ini.sectionCount());
    ini.forEachSection(keys, defaults, [&records](const QStringRef &, const QStringList &v) {
        // A section whose title is blank after trimming is skipped, but a kept record stores its
        // title untrimmed.
        if (lexorin::trimText(v.at(0)).isEmpty())
            return;
        CatalogueRecord r;
        r.title = v.at(0);
        r.pay = v.at(1);
        r.id = v.at(2);
        r.dem = v.at(3);
        r.buyurl = v.at(4);
        records << r;
    });
    return records;
}

QString tagValue(const QString &text, const QString &tag)
{
    const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
    const QString close = QStringLiteral("</") + tag + QLatin1Char('>');
    const int a = text.indexOf(open);
    if (a < 0)
        return QString();
    const int start = a + open.size();
    // The closing tag is searched for only after the opening one, so an earlier stray closing tag
    // does not end the value.
    const int b = text.indexOf(close, start);
    if (b < 0)
        return QString();
    return text.mid(start, b - start);
}

static bool isSeparator(QChar c)
{
    // Comma and every code up to U+0020, which includes control characters and space.
    return c == QLatin1Char(',') || c.unicode() <= 0x20;
}

QStringList splitList(const QString &value)
{
    QStringList out;
    int i = 0;
    const int n = value.size();
    while (i < n) {
        while (i < n && isSeparator(value[i]))
            ++i;
        if (i >= n)
            break;
        QString entry;
        while (i < n && !isSeparator(value[i])) {
            // A quote opens a quoted run that ends at the next lone quote, and a doubled quote
            // inside it gives one literal quote. After the run the entry continues until a
            // separator, so a"b c"d reads as ab cd.
            if (value[i] == QLatin1Char('"')) {
                ++i;
                while (i < n) {
                    if (value[i] == QLatin1Char('"')) {
                        if (i + 1 < n && value[i + 1] == QLatin1Char('"')) {
                            entry += QLatin1Char('"');
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    entry += value[i++];
                }
            } else {
                entry += value[i++];
            }
        }
        // Entries are trimmed and empty ones dropped, so "" adds nothing; for example, a,, "b,c"
        // gives a and b,c.
        entry = lexorin::trimText(entry);
        if (!entry.isEmpty())
            out << entry;
    }
    return out;
}

bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        // Control characters are refused along with both path separators.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            return false;
    }
    return true;
}

QStringList Descriptor::rows() const
{
    QStringList r;
    // Nothing is listed without buyurl and date, or when names are shared; the list rows follow
    // url only once the whole descriptor has been read.
    if (buyurl.isEmpty() || date.isEmpty() || sharedNames)
        return r;
    r << url;
    if (ok)
        r << list;
    return r;
}

Descriptor readDescriptor(const QString &text)
{
    // Each early return leaves ok false, and every field after the stopping point stays empty,
    // which rows() relies on.
    Descriptor d;
    d.buyurl = lexorin::trimText(tagValue(text, QStringLiteral("Buyurl")));
    if (d.buyurl.isEmpty())
        return d;
    d.date = lexorin::trimText(tagValue(text, QStringLiteral("date")));
    if (d.date.isEmpty())
        return d;
    d.url = lexorin::trimText(tagValue(text, QStringLiteral("url")));
    const QString list = tagValue(text, QStringLiteral("List"));
    d.mdbname = lexorin::trimText(tagValue(text, QStringLiteral("mdbname")));
    // The name becomes a file in syslib: it must not reach any other folder.
    if (!isPlainFileName(d.mdbname)) {
        d.mdbname.clear();
        return d;
    }
    // The list is split only after mdbname passes, so a refused mdbname leaves it empty.
    d.list = splitList(list);
    // Two rows landing on one file would let the second delete or replace the first.
    QSet<QString> names;
    for (const QString &row : QStringList{d.url} + d.list) {
        const QString name = lexorin::asciiLower(fileNameOf(row));
        if (names.contains(name)) {
            d.sharedNames = true;
            return d;
        }
        names.insert(name);
    }
    // A missing sha256 tag splits into one empty string, which is cleared below, so an empty list
    // means no checksums.
    for (const QString &s : tagValue(text, QStringLiteral("sha256")).split(QLatin1Char(',')))
        d.sha256 << lexorin::asciiLower(lexorin::trimText(s));
    if (d.sha256.size() == 1 && d.sha256.first().isEmpty())
        d.sha256.clear();
    d.ok = true;
    return d;
}

QString unurl(const QString &url)
{
    QString s = url;
    // Everything up to and including "//" is removed; each pass below then removes text up to the
    // first '/'. A pass that finds no '/' leaves the string whole, since mid(0) returns all of it.
    const int scheme = s.indexOf(QLatin1String("//"));
    if (scheme >= 0)
        s = s.mid(scheme + 2);
    for (int k = 0; k < 2; ++k) {
        const int slash = s.indexOf(QLatin1Char('/'));
        s = s.mid(slash + 1);
    }
    // Backslashes become '/' afterwards, so any that remain are refused by isPlainFileName in
    // targetPath.
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return s;
}

QString targetPath(const QString &mytm, const QString &url)
{
    const QString rel = unurl(lexorin::trimText(url));
    if (!isPlainFileName(rel))
        return QString();
    return mytm + rel;
}

bool isWebAddress(const QString &url)
{
    // StrictMode refuses malformed addresses before the scheme and host are checked.
    const QUrl u(lexorin::trimText(url), QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !u.host().isEmpty();
}

QString fileNameOf(const QString &url)
{
    const QString s = lexorin::trimText(url);
    // With neither separator present, cut is -1 and the whole trimmed text is the file name.
    const int cut = qMax(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\')));
    return s.mid(cut + 1);
}

QString extensionOf(const QString &fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Only text after the last dot counts: a.tar.gz gives gz, and a. gives an empty extension.
    return dot < 0 ? QString() : lexorin::asciiLower(fileName.mid(dot + 1));
}

FileKind kindOf(int row, const QString &extension)
{
    static const QStringList pictures{QStringLiteral("gif"), QStringLiteral("jpg"), QStringLiteral("bmp"),
                                      QStringLiteral("png"), QStringLiteral("jpeg")};
    static const QStringList pages{QStringLiteral("htm"), QStringLiteral("css"), QStringLiteral("html"),
                                   QStringLiteral("js")};
    // A rar in any row other than row 0 falls through to Other.
    if (row == 0 && extension == QLatin1String("rar"))
        return FileKind::Database;
    if (pictures.contains(extension))
        return FileKind::Picture;
    if (pages.contains(extension))
        return FileKind::Page;
    return FileKind::Other;
}

} // namespace Download

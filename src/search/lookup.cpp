#include "search/lookup.h"
#include "search/quickmatch.h"
#include "util/text.h"

#include <QRegularExpression>
#include <QTextCodec>
#include <cctype>

namespace lookup {

namespace {

const QString kOption = QStringLiteral("--lookup");
const QString kScheme = QStringLiteral("lexorin:");
const QString kLinkStart = QStringLiteral("lexorin://lookup/");

// asked stays true alongside the error, so a refusal is told apart from arguments that ask for no
// look-up at all (the default Request, asked false).
Request refused(const QString &why)
{
    Request r;
    r.asked = true;
    r.error = why;
    return r;
}

// Why a name cannot be looked up, or empty when it can.
QString nameProblem(const QString &name)
{
    // The checks run in this order: too long, then any control, line or paragraph separator
    // character, then nothing left after trimming. The first that applies gives the message.
    if (name.size() > maxName)
        return QStringLiteral("要查找的函数名太长（%1 个字符，最多 %2 个）。").arg(name.size()).arg(maxName);
    for (QChar c : name)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return QStringLiteral("要查找的函数名含有控制字符（如换行），无法查找。");
    if (lexorin::trimText(name).isEmpty())
        return QStringLiteral("没有给出要查找的函数名。");
    return QString();
}

// A link's part decoded from percent-encoded UTF-8; false when the encoding is broken.
bool decodePart(const QString &raw, QString &out)
{
    QByteArray bytes;
    const QByteArray in = raw.toUtf8();
    // A byte that is not '%' is kept as is, and "%XX" becomes the byte with that hex value, so
    // "a%2Fb" gives the bytes a, '/', b.
    for (int i = 0; i < in.size(); ++i) {
        if (in.at(i) != '%') {
            bytes += in.at(i);
            continue;
        }
        // A '%' needs two hex digits after it: "%4" at the end, or "%G1", fails the whole part.
        if (i + 2 >= in.size() || !isxdigit(uchar(in.at(i + 1))) || !isxdigit(uchar(in.at(i + 2))))
            return false;
        bytes += char(in.mid(i + 1, 2).toInt(nullptr, 16));
        i += 2;
    }
    QTextCodec::ConverterState state;
    out = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // Bytes that are not valid UTF-8, or a sequence cut off at the end, make the part fail instead
    // of yielding replacement characters.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// Whether the text before a single ':' reads as a library's name rather than part of a function's
// (letters, digits, commas and spaces only).
bool looksLikeScope(const QString &text)
{
    const int colon = text.indexOf(QLatin1Char(':'));
    // There is no scope when there is no colon, when the colon comes first, or when it begins
    // "::"; only the first colon is considered. Before it only letters, digits, ',', ' ' and '_'
    // pass, so "abc:x" is true and "a.b:x" is false.
    if (colon <= 0 || (colon + 1 < text.size() && text.at(colon + 1) == QLatin1Char(':')))
        return false;
    for (QChar c : text.left(colon))
        if (!c.isLetterOrNumber() && c != QLatin1Char(',') && c != QLatin1Char(' ') && c != QLatin1Char('_'))
            return false;
    return true;
}

} // namespace

Request fromQuery(const QString &query)
{
    const QString problem = nameProblem(query);
    if (!problem.isEmpty())
        return refused(problem);
    Request r;
    r.asked = true;
    r.query = lexorin::trimText(query);
    return r;
}

Request fromLink(const QString &link)
{
    // Each character of a name can take up to four UTF-8 bytes, and each byte three characters as
    // %XX. With maxName 1000, a link may therefore run to 12000 characters past its start;
    // anything longer is refused before decoding.
    if (link.size() > kLinkStart.size() + 3 * 4 * maxName)
        return refused(QStringLiteral("链接太长，无法查找。"));
    if (!link.startsWith(kLinkStart, Qt::CaseInsensitive))
        return refused(QStringLiteral("无法识别的链接。可用的形式是 lexorin://lookup/函数名 或 lexorin://lookup/函数库/函数名。"));
    QString path = link.mid(kLinkStart.size());
    // A query string or fragment after the path is dropped, so ".../foo?x=1" looks up "foo".
    const int end = path.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (end >= 0)
        path.truncate(end);
    // A '/' written as such separates the library; one inside a name is written %2F.
    const int slash = path.indexOf(QLatin1Char('/'));
    QString library, name;
    // The name is decoded first, then the library when a slash was present; broken encoding in
    // either refuses the whole link.
    if (!decodePart(slash < 0 ? path : path.mid(slash + 1), name)
        || (slash >= 0 && !decodePart(path.left(slash), library)))
        return refused(QStringLiteral("链接的百分号编码有误（应为 UTF-8 的 %XX），无法查找。"));
    if (slash >= 0) {
        const QString problem = nameProblem(library);
        if (!problem.isEmpty())
            return refused(QStringLiteral("链接中的函数库名无效：") + problem);
    }
    // fromQuery checks and trims the decoded name. query holds the name alone, and the library is
    // kept apart rather than joined as "LIB:NAME".
    Request r = fromQuery(name);
    r.library = lexorin::trimText(library);
    return r;
}

Request fromArguments(const QStringList &args)
{
    // The first recognised argument decides, and later ones are not read. When none is recognised,
    // the default Request has asked false.
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == kOption) {
            if (i + 1 >= args.size())
                return refused(QStringLiteral("--lookup 后面缺少要查找的函数名。"));
            return fromQuery(args.at(i + 1));
        }
        if (a.startsWith(kOption + QLatin1Char('=')))
            return fromQuery(a.mid(kOption.size() + 1));
        if (a.startsWith(kScheme, Qt::CaseInsensitive))
            return fromLink(a);
    }
    return Request();
}

namespace {

// The request read against `segments` and looked for in them: the exact-case pass, then (unless
// `exactOnly`) the case-insensitive one. `undecided` is set, and nothing found, when `look` cannot
// tell a segment before a match.
Outcome resolveWith(const quick::Segments &segments, const Request &request, const QString &chosen,
                    const Finder &look, bool exactOnly, bool &undecided)
{
    undecided = false;
    Outcome o;
    if (!request.error.isEmpty()) {
        o.error = request.error;
        return o;
    }
    // The scope and the name, read as quick find reads a query.
    QString name;
    QVector<bool> inScope;
    if (!request.library.isEmpty()) {
        QString rest;
        // The placeholder name after ':' makes the library read as a query's scope. The name that
        // parse yields is discarded and request.query is used whole, so a name holding its own ':'
        // is not split again. An empty inScope afterwards is taken as "no such library".
        quick::parseQuery(request.library + QStringLiteral(":x"), segments, rest, inScope);
        if (inScope.isEmpty()) {
            o.error = QStringLiteral("没有名为“%1”的函数库。").arg(request.library);
            return o;
        }
        name = request.query;
        o.listQuery = request.library + QLatin1Char(':') + name;
    } else {
        quick::parseQuery(request.query, segments, name, inScope);
        o.listQuery = request.query;
    }
    if (name.isEmpty()) {
        o.error = QStringLiteral("没有给出要查找的函数名。");
        o.listQuery.clear();
        return o;
    }

    // Libraries before user libraries, the chosen library first when no scope is named.
    QVector<int> order;
    // Three passes build the order: pass 0 takes the chosen library (only when no scope narrows
    // the search), pass 1 the other libraries, pass 2 the user libraries. Within a pass, segments
    // keep their own order. With segments [A, B, user 1] and chosen B, the order is [1, 0, 2].
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < segments.size(); ++i) {
            const quick::Segment &s = *segments.at(i);
            if (s.kind == search::Hit::Article || (!inScope.isEmpty() && !inScope.at(i)))
                continue;
            const bool isChosen = inScope.isEmpty() && s.kind == search::Hit::Library && s.library == chosen;
            if ((pass == 0 && isChosen) || (pass == 1 && !isChosen && s.kind == search::Hit::Library)
                || (pass == 2 && s.kind == search::Hit::User))
                order.append(i);
        }
    // The exact-case pass covers the whole order before the folded pass starts, so an exact match
    // in a user library wins over a case-insensitive one in the chosen library. With exactOnly,
    // only exact == 1 runs.
    for (int exact = 1; exact >= (exactOnly ? 1 : 0); --exact)
        for (int i : qAsConst(order)) {
            const quick::Segment &s = *segments.at(i);
            QString found;
            const Look l = look(s, name, exact == 1, found);
            if (l == Look::Unknown) {
                // An Unknown returns an empty Outcome at once, even if a later segment would
                // match, because an earlier segment that might hold the name must not be passed
                // over.
                undecided = true;
                return Outcome();
            }
            if (l == Look::Missing)
                continue;
            o.found = true;
            o.hit.kind = s.kind;
            o.hit.library = s.library;
            o.hit.userLibrary = s.userLibrary;
            o.hit.name = found;
            return o;
        }
    // "foo:bar" where foo names no library: a scope misspelt rather than a name.
    if (inScope.isEmpty() && request.library.isEmpty() && looksLikeScope(name)) {
        o.error = QStringLiteral("没有名为“%1”的函数库。").arg(lexorin::trimText(name.left(name.indexOf(QLatin1Char(':')))));
        o.listQuery.clear();
    }
    return o;
}

} // namespace

Outcome resolve(const quick::Segments &segments, const Request &request, const QString &chosen)
{
    const Finder inRows = [](const quick::Segment &s, const QString &name, bool exact, QString &found) {
        const QString folded = exact ? QString() : quick::fold(name);
        for (const quick::Segment::Row &row : s.rows) {
            // The stored length is compared before any text, so most rows are rejected without a
            // string compare; the folded query is made once per segment, not once per row.
            if (row.size != name.size()
                || (exact ? s.name(row) != QStringView(name) : s.foldedName(row) != QStringView(folded)))
                continue;
            found = s.name(row).toString();
            return Look::Found;
        }
        return Look::Missing;
    };
    bool undecided = false;
    return resolveWith(segments, request, chosen, inRows, false, undecided);
}

// Used over segments whose names are not read. It returns true only when the exact pass meets a
// match before any Unknown; a miss everywhere, or an Unknown met first, returns false and leaves
// outcome untouched.
bool resolveExact(const quick::Segments &heads, const Request &request, const QString &chosen, const Finder &look,
                  Outcome &outcome)
{
    bool undecided = false;
    const Outcome o = resolveWith(heads, request, chosen, look, true, undecided);
    if (undecided || !o.found)
        return false;
    outcome = o;
    return true;
}

} // namespace lookup

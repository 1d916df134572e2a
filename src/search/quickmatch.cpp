/*
 * Decides whether and how well a folded query matches one name, and turns that into one number for
 * ranking. Pattern::match tries the plain forms from best to worst: the text at the start, then at
 * a word start, then inside the name, then as runs at word starts (Humps), then scattered in
 * order. Separately, a pinyin walk reads the name's characters, and whichever of the two scores
 * sorts first is kept. pinyinMask, nameKeys and leadKeys are computed once per name so that
 * callers can skip names before calling match(). Humps and PinyinWalk reuse one set of
 * thread-local buffers, so each new walk on a thread overwrites the last one's memory.
 */
#include "search/quickmatch.h"
#include "search/pinyin.h"

#include <algorithm>
#include <vector>

namespace quick {

namespace {

// Names longer than this are matched by their first units only for pinyin and word starts:
// typed queries are short, and no name of a library is that long.
constexpr int longestName = 256;

// Every unit from 0x2E80 up counts, surrogate halves included, except 0xFF00–0xFFEF; whether a
// reading exists is left to pinyin::of.
inline bool isHanUnit(ushort u)
{
    return u >= 0x2E80 && !(u >= 0xFF00 && u <= 0xFFEF);
}

inline bool isAsciiAlnum(ushort c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Below 128 only the ASCII ranges are tested, so the Unicode lookup runs only for other units.
inline bool isLowerAt(QStringView s, int i)
{
    const ushort c = s.at(i).unicode();
    return c < 128 ? (c >= 'a' && c <= 'z') : s.at(i).isLower();
}

inline bool isUpperAt(QStringView s, int i)
{
    const ushort c = s.at(i).unicode();
    return c < 128 ? (c >= 'A' && c <= 'Z') : s.at(i).isUpper();
}

inline bool isAlnumAt(QStringView s, int i)
{
    const ushort c = s.at(i).unicode();
    return c < 128 ? isAsciiAlnum(c) : s.at(i).isLetterOrNumber();
}

// Only ASCII digits count here, unlike isAlnumAt.
inline bool isDigitAt(QStringView s, int i)
{
    const ushort c = s.at(i).unicode();
    return c >= '0' && c <= '9';
}

// The subsequence found leftmost; -1 when there is none, otherwise the start, with the count of
// adjacent matches.
int subsequence(QStringView folded, QStringView q, int &adjacent, QVector<int> *positions)
{
    // The walk is greedy and leftmost. last starts at -2 so that the first match never counts as
    // adjacent. For "ab" in "xaab", a is taken at 1 and b at 3, so the result is 1 with adjacent
    // 0.
    int qi = 0, first = -1, last = -2;
    adjacent = 0;
    const int n = folded.size(), m = q.size();
    for (int i = 0; i < n && qi < m; ++i) {
        if (folded.at(i) != q.at(qi))
            continue;
        if (first < 0)
            first = i;
        if (last == i - 1)
            ++adjacent;
        last = i;
        if (positions)
            positions->append(i);
        ++qi;
    }
    return qi == m ? first : -1;
}

// The query as runs, each starting at a word start of the name, the runs in order of the name:
// "its" in IntToStr, "sbr" in StringBuilder.reverse. Longer runs are tried first.
// Working memory of the walks below, kept per thread: they run for many names a keystroke.
struct Buffers {
    std::vector<int> starts;
    std::vector<char> failed;
    std::vector<std::pair<int, int>> path;
    std::vector<size_t> used;
};

Buffers &buffers()
{
    // thread_local gives each searching thread its own buffers, so parallel searches never share
    // them.
    thread_local Buffers b;
    return b;
}

// A memoized depth-first search over (query position, index into the word starts). Each step takes
// a run of the query at a later word start.
class Humps
{
public:
    Humps(QStringView name, QStringView folded, QStringView q)
        : folded_(folded), q_(q), starts_(buffers().starts), failed_(buffers().failed), path_(buffers().path)
    {
        starts_.clear();
        // Only word starts within the first longestName units are listed. failed_ holds one flag
        // per (query position, start index) pair, including the end positions.
        const int n = std::min<int>(name.size(), longestName);
        for (int i = 0; i < n; ++i)
            if (isWordStart(name, i))
                starts_.push_back(i);
        failed_.assign(size_t(q.size() + 1) * (starts_.size() + 1), 0);
    }

    bool find(int &first, int &runs, QVector<int> *positions)
    {
        path_.clear();
        if (!from(0, 0))
            return false;
        // path_ is empty only for an empty query, which from() accepts at once.
        first = path_.empty() ? 0 : path_.front().first;
        runs = int(path_.size());
        if (positions)
            for (const auto &p : path_)
                for (int k = 0; k < p.second; ++k)
                    positions->append(p.first + k);
        return true;
    }

private:
    // The result depends only on qi and k0, which is why one failure can be remembered for every
    // path that reaches the same pair. Worked example, "its" in IntToStr: the starts are 0, 3 and
    // 5, giving runs {0,1}, {3,1} and {5,1}. That makes runs 3, first 0, and match() sets adjacent
    // to 3 - 3 = 0.
    bool from(int qi, size_t k0)
    {
        if (qi == q_.size())
            return true;
        char &failed = failed_[size_t(qi) * (starts_.size() + 1) + k0];
        if (failed)
            return false;
        for (size_t k = k0; k < starts_.size(); ++k) {
            const int w = starts_[k];
            int run = 0;
            while (qi + run < q_.size() && w + run < folded_.size() && folded_.at(w + run) == q_.at(qi + run))
                ++run;
            // Shorter runs are tried when a longer one leaves a tail that no later word start can
            // take.
            for (int len = run; len >= 1; --len) {
                size_t next = k + 1;
                // Starts inside the run just taken are skipped, so runs never overlap and stay in
                // name order.
                while (next < starts_.size() && starts_[next] < w + len)
                    ++next;
                path_.push_back({w, len});
                if (from(qi + len, next))
                    return true;
                path_.pop_back();
            }
        }
        failed = 1;
        return false;
    }

    QStringView folded_;
    QStringView q_;
    std::vector<int> &starts_;
    std::vector<char> &failed_;
    std::vector<std::pair<int, int>> &path_;
};

// One character of a name as pinyin sees it.
struct Unit {
    int pos;
    int len;          // UTF-16 units
    ushort letter;    // the folded ASCII letter or digit, 0 for a Chinese character or a gap
    pinyin::Readings readings;
};

// A memoized search over (unit, query position). used records the units consumed on the path that
// succeeded.
class PinyinWalk
{
public:
    PinyinWalk(const std::vector<Unit> &units, QStringView q)
        : used(buffers().used), units_(units), q_(q), failed_(buffers().failed)
    {
        failed_.assign(size_t(units.size() + 1) * size_t(q.size() + 1), 0);
    }

    // The query read from unit `u` on: every Chinese character gives one of its readings or the
    // start of one, letters and digits give themselves, other characters are passed over.
    bool from(size_t u, int qi)
    {
        if (qi == q_.size())
            return true;
        if (u == units_.size())
            return false;
        char &failed = failed_[u * size_t(q_.size() + 1) + size_t(qi)];
        if (failed)
            return false;
        const Unit &x = units_[u];
        // A letter or digit of the name must equal the next query unit; a unit that differs ends
        // this path and is never skipped.
        if (x.letter) {
            if (x.letter == q_.at(qi).unicode() && take(u, qi + 1))
                return true;
        } else if (!x.readings.isEmpty()) {
            for (const quint16 *r = x.readings.first; r != x.readings.last; ++r) {
                const QLatin1String s = pinyin::syllable(*r);
                int common = 0;
                while (common < s.size() && qi + common < q_.size() && QChar(s.at(common)) == q_.at(qi + common))
                    ++common;
                // A Chinese character may take its whole syllable or any leading part of it,
                // longest first, so typing only initials works.
                for (int len = common; len >= 1; --len)
                    if (take(u, qi + len))
                        return true;
            }
        } else if (qi > 0 && from(u + 1, qi)) {
            return true;
        }
        failed = 1;
        return false;
    }

    std::vector<size_t> &used;
    // One past the last unit used, which the caller uses to tell Exact from Prefix.
    size_t end = 0;

private:
    bool take(size_t u, int qi)
    {
        // The unit is pushed before recursing and popped on failure, so used ends up holding only
        // the path that succeeded.
        used.push_back(u);
        if (qi == q_.size()) {
            end = u + 1;
            return true;
        }
        if (from(u + 1, qi))
            return true;
        used.pop_back();
        return false;
    }

    const std::vector<Unit> &units_;
    QStringView q_;
    std::vector<char> &failed_;
};

} // namespace

QString fold(QStringView in)
{
    QString out(in.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (int i = 0; i < in.size(); ++i) {
        const ushort c = in.at(i).unicode();
        // QChar::toLower maps one unit to one unit, so the folded copy keeps every position of the
        // name.
        d[i] = c < 128 ? QChar(ushort(c >= 'A' && c <= 'Z' ? c + 32 : c)) : in.at(i).toLower();
    }
    return out;
}

bool isWordStart(QStringView s, int i)
{
    // Negative positions are never word starts; position 0 is one only in a non-empty name.
    if (i <= 0)
        return i == 0 && !s.isEmpty();
    if (i >= s.size())
        return false;
    // A low surrogate is excluded so that a pair counts once, at its high half.
    if (isHanUnit(s.at(i).unicode()) && !s.at(i).isLowSurrogate())
        return true;
    if (!isAlnumAt(s, i))
        return false;
    if (!isAlnumAt(s, i - 1))
        return true;
    if (isUpperAt(s, i)) {
        if (isLowerAt(s, i - 1) || isDigitAt(s, i - 1))
            return true;
        // In "XMLHttp", H (upper, after upper L, before lower t) starts a word; M does not,
        // because L after it is not lower.
        return isUpperAt(s, i - 1) && i + 1 < s.size() && isLowerAt(s, i + 1);
    }
    // Only a non-upper letter after a digit reaches true here: in "md5sum", s starts a word but 5
    // does not.
    return isDigitAt(s, i - 1) && !isDigitAt(s, i);
}

quint32 pinyinMask(QStringView name)
{
    quint32 mask = 0;
    bool han = false;
    const int n = std::min<int>(name.size(), longestName);
    for (int i = 0; i < n; ++i) {
        const ushort c = name.at(i).unicode();
        // ASCII letters always set their bit, but without a Chinese reading the result is 0 (as
        // for "IntToStr"), so mayUsePinyin rejects such names.
        if (c < 128) {
            if (c >= 'a' && c <= 'z')
                mask |= 1u << (c - 'a');
            else if (c >= 'A' && c <= 'Z')
                mask |= 1u << (c - 'A');
            continue;
        }
        if (!isHanUnit(c))
            continue;
        char32_t cp = c;
        if (name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
            ++i;
        }
        const pinyin::Readings r = pinyin::of(cp);
        for (const quint16 *p = r.first; p != r.last; ++p) {
            const QLatin1String s = pinyin::syllable(*p);
            if (!s.isEmpty())
                mask |= 1u << (s.at(0).toLatin1() - 'a');
            han = true;
        }
    }
    return han ? (mask | 0x80000000u) : 0;
}

namespace {

// The initials of the readings of the Chinese character at `i` (a surrogate pair read whole,
// `i` moved past it), as keys.
quint64 initialsAt(QStringView name, int &i)
{
    // For a surrogate pair, i is moved onto the low half; the caller's loop increment then passes
    // it.
    char32_t cp = name.at(i).unicode();
    if (name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
        cp = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
        ++i;
    }
    quint64 keys = 0;
    const pinyin::Readings r = pinyin::of(cp);
    for (const quint16 *p = r.first; p != r.last; ++p) {
        const QLatin1String s = pinyin::syllable(*p);
        if (!s.isEmpty())
            keys |= quint64(1) << keyOf(QChar(s.at(0)));
    }
    return keys;
}

} // namespace

quint64 nameKeys(QStringView name, QStringView folded)
{
    quint64 keys = 0;
    for (QChar c : folded) {
        const int k = keyOf(c);
        if (k >= 0)
            keys |= quint64(1) << k;
    }
    // Initials are taken only within the first longestName units, the same part that pinyin()
    // walks.
    const int n = std::min<int>(name.size(), longestName);
    for (int i = 0; i < n; ++i)
        if (name.at(i).unicode() >= 128 && isHanUnit(name.at(i).unicode()))
            keys |= initialsAt(name, i);
    return keys;
}

quint64 leadKeys(QStringView name, QStringView folded)
{
    // An empty name holds no lead keys, so it can never match a query in the Exact or Prefix band
    // through the index.
    if (name.isEmpty())
        return 0;
    const int k = keyOf(folded.at(0));
    quint64 keys = k >= 0 ? quint64(1) << k : 0;
    if (isHanUnit(name.at(0).unicode())) {
        int i = 0;
        keys |= initialsAt(name, i);
    }
    return keys;
}

Pattern::Pattern(const QString &text) : folded_(fold(text))
{
    // letters_ stays true only when the text is non-empty and every unit is a key; keys_ gathers a
    // bit for each of those units.
    letters_ = !folded_.isEmpty();
    for (QChar c : qAsConst(folded_)) {
        const int k = keyOf(c);
        if (k < 0)
            letters_ = false;
        else
            keys_ |= quint64(1) << k;
    }
}

bool Pattern::narrows(const Pattern &shorter) const
{
    // Any name matching the longer text holds its letters in order, so it also holds the prefix.
    // An empty shorter pattern gives false.
    return !shorter.isEmpty() && folded_.startsWith(shorter.folded_);
}

bool Pattern::match(QStringView name, QStringView folded, quint32 mask, Score &s, QVector<int> *positions) const
{
    s = Score();
    s.length = name.size();
    const QStringView q(folded_);
    const int m = q.size();
    // An empty query matches every name in the Exact band, so ties are broken by length alone.
    if (m == 0) {
        s.band = Exact;
        return true;
    }
    Score py;
    // Pinyin is scored first so that its score can compete with the plain band below.
    const bool viaPinyin = letters_ && mask && pinyin(name, mask, py, nullptr);

    int adjacent = 0;
    // A query longer than the folded name has no plain match, so only pinyin can match it.
    if (m <= folded.size()) {
        const int at = folded.indexOf(q);
        int first = 0, runs = 0;
        if (at == 0) {
            s.band = folded.size() == m ? Exact : Prefix;
            s.adjacent = m - 1;
        } else if (at > 0) {
            int word = -1;
            // Each occurrence is tried in turn for one at a word start: "str" in "IntToStr" is
            // found at 5, a word start, giving WordStart with first 5.
            for (int i = at; i >= 0; i = folded.indexOf(q, i + 1))
                if (isWordStart(name, i)) {
                    word = i;
                    break;
                }
            if (word >= 0) {
                s.band = WordStart;
                s.adjacent = m - 1;
                s.first = word;
            } else if (m > 1 && m <= longestName && Humps(name, folded, q).find(first, runs, nullptr)) {
                s.band = WordStart;
                // adjacent counts the joins inside runs, which is m minus the number of runs.
                s.adjacent = m - runs;
                s.first = first;
            } else {
                s.band = Substring;
                s.adjacent = m - 1;
                s.first = at;
            }
        } else {
            // Humps can only succeed when the letters appear in order, so the cheap subsequence
            // test runs first.
            const int seq = subsequence(folded, q, adjacent, nullptr);
            if (seq < 0) {
                // no match of the letters as written
            } else if (m <= longestName && Humps(name, folded, q).find(first, runs, nullptr)) {
                s.band = WordStart;
                s.adjacent = m - runs;
                s.first = first;
            } else {
                s.band = Subsequence;
                s.adjacent = adjacent;
                s.first = seq;
            }
        }
    }
    // Pinyin replaces the plain score only when it sorts strictly first; on a tie the plain match
    // is kept. The walk runs again to collect positions, because the first run was made without
    // them.
    if (viaPinyin && (s.band == NoMatch || sortKey(py) < sortKey(s))) {
        s = py;
        if (positions)
            pinyin(name, mask, py, positions);
        return true;
    }
    if (s.band == NoMatch)
        return false;
    if (positions) {
        switch (s.band) {
        case Exact:
        case Prefix:
        case Substring:
            for (int k = 0; k < m; ++k)
                positions->append(s.first + k);
            break;
        case WordStart: {
            // A WordStart score may come from an occurrence of the whole text or from Humps; the
            // two are told apart by checking the text at first.
            if (folded.mid(s.first, m) == q && isWordStart(name, s.first)) {
                for (int k = 0; k < m; ++k)
                    positions->append(s.first + k);
            } else {
                int first = 0, runs = 0;
                Humps(name, folded, q).find(first, runs, positions);
            }
            break;
        }
        default:
            // Subsequence is the only band left, so the leftmost walk is repeated with positions.
            subsequence(folded, q, adjacent, positions);
        }
    }
    return true;
}

bool Pattern::matches(QStringView name, QStringView folded, quint32 mask) const
{
    // Every band of a plain match holds the text as a subsequence, and a subsequence is a match.
    const QStringView q(folded_);
    const int m = q.size();
    int qi = 0;
    for (int i = 0, n = folded.size(); i < n && qi < m; ++i)
        if (folded.at(i) == q.at(qi))
            ++qi;
    if (qi == m)
        return true;
    Score py;
    return mayUsePinyin(mask) && pinyin(name, mask, py, nullptr);
}

bool Pattern::pinyin(QStringView name, quint32 mask, Score &s, QVector<int> *positions) const
{
    const QStringView q(folded_);
    if (q.size() > longestName)
        return false;
    // A leading letter whose bit is missing from the mask cannot begin any reading or letter of
    // the name. A leading digit skips this test.
    const ushort lead = q.at(0).unicode();
    if (lead >= 'a' && lead <= 'z' && !(mask & (1u << (lead - 'a'))))
        return false;
    thread_local std::vector<Unit> units;
    units.clear();
    const int n = std::min<int>(name.size(), longestName);
    for (int i = 0; i < n; ++i) {
        const ushort c = name.at(i).unicode();
        // A unit with letter 0 and no readings is a gap. A surrogate pair becomes one unit of len
        // 2, and the loop steps past it.
        Unit u{i, 1, 0, {}};
        if (c < 128) {
            if (isAsciiAlnum(c))
                u.letter = c >= 'A' && c <= 'Z' ? ushort(c + 32) : c;
        } else if (isHanUnit(c)) {
            char32_t cp = c;
            if (name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
                cp = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
                u.len = 2;
            }
            u.readings = pinyin::of(cp);
        }
        units.push_back(u);
        i += u.len - 1;
    }
    PinyinWalk walk(units, q);
    // Starts are tried in name order and the first walk that succeeds is scored, so the earliest
    // start is the one ranked.
    for (size_t start = 0; start < units.size(); ++start) {
        const Unit &u = units[start];
        // A walk starts on a Chinese character, or on a word of letters.
        if (u.readings.isEmpty() && !(u.letter && isWordStart(name, u.pos)))
            continue;
        walk.used.clear();
        if (!walk.from(start, 0))
            continue;
        bool chinese = false;
        for (size_t k : walk.used)
            chinese = chinese || !units[k].readings.isEmpty();
        if (!chinese)
            continue; // letters alone: the plain match has it
        s = Score();
        s.length = name.size();
        s.first = u.pos;
        s.adjacent = q.size() - 1;
        // Starting at unit 0 and using every unit gives Exact, and starting at 0 alone gives
        // Prefix. A walk starting later is WordStart, and adjacent is fixed at m - 1.
        s.band = start == 0 ? (walk.end == units.size() ? Exact : Prefix) : WordStart;
        if (positions)
            for (size_t k : walk.used)
                for (int j = 0; j < units[k].len; ++j)
                    positions->append(units[k].pos + j);
        return true;
    }
    return false;
}

quint64 sortKey(const Score &s)
{
    const auto cap = [](int v) { return quint64(std::clamp(v, 0, 0xFFFF)); };
    // The band takes the top 16 bits, then adjacent inverted so that more joins sort first, then
    // an earlier start, then a shorter name, each clamped to 0..65535. For example, Prefix with
    // adjacent 2, first 0 and length 8 gives 1<<48 | 65533<<32 | 8.
    return (quint64(s.band) << 48) | ((0xFFFF - cap(s.adjacent)) << 32) | (cap(s.first) << 16) | cap(s.length);
}

} // namespace quick

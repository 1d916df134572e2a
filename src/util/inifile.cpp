/*
 * Parses an INI text into line records over one growing string, looks up sections and keys without
 * regard to case through hash tables, edits in place, and writes the lines back in the file's own
 * encoding. parse splits text_ into Line spans and groups them into Blocks, one per header.
 * reindex chains the blocks that share a section name into a Slot, which is found through
 * slotTable_. keys_ and keyTable_ are built on the first findKey, and from then on indexBlock and
 * setValue keep them current. Edits never rewrite text_: new line text is appended to it, and the
 * Line spans are pointed at the new text. Blocks that move leave unused lines behind, which layOut
 * compacts, and save rebuilds the text from the preamble and the blocks in order before handing it
 * to encode.
 */
#include "util/inifile.h"
#include "util/gbk.h"
#include "util/text.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStringRef>
#include <QTextCodec>
#include <QVarLengthArray>

#include <algorithm>

// load sets encoding_ from the file's bytes. A file that cannot be read gives an empty document,
// which a later save writes as UTF-8.
IniFile::IniFile(const QString &path) : path_(path)
{
    load();
}

// Parsed directly, with no read, so encoding_ keeps its default and a later save writes UTF-8
// without a BOM.
IniFile::IniFile(const QString &path, const QString &text) : path_(path)
{
    // Written as UTF-8, a leading byte order mark would be read as one.
    parse(text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text);
}

// Only a regular file counts, so a directory at path_ gives false.
bool IniFile::exists() const
{
    return QFileInfo(path_).isFile();
}

QString IniFile::decode(const QByteArray &bytes)
{
    Encoding e;
    return decode(bytes, e);
}

// Picks the encoding from the bytes in this order: a UTF-8 BOM, a UTF-16 BOM in either byte order,
// then strict UTF-8, and GBK for anything else. Empty input decodes as UTF-8 and gives an empty
// text.
QString IniFile::decode(const QByteArray &bytes, Encoding &encoding)
{
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        encoding = Encoding::Utf8Bom;
        // By pointer and length: the QByteArray overload would stop at the first NUL byte.
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // The first byte gives the order: FF FE is little-endian and FE FF is big-endian. The two
        // BOM bytes are cut off before decoding, so they do not reach the text.
        const bool le = bytes.at(0) == '\xFF';
        encoding = le ? Encoding::Utf16LE : Encoding::Utf16BE;
        QTextCodec *c = QTextCodec::codecForName(le ? "UTF-16LE" : "UTF-16BE");
        return c->toUnicode(bytes.mid(2));
    }
    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    const QString text = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
    // remainingChars catches a multi-byte sequence cut off at the end, which invalidChars alone
    // would not count. Either one sends the bytes to GBK instead.
    if (state.invalidChars == 0 && state.remainingChars == 0) {
        encoding = Encoding::Utf8;
        return text;
    }
    encoding = Encoding::Gbk;
    return lexorin::fromGbk(bytes);
}

// encoding is in and out: a GBK request may come back as Utf8Bom, and save stores that value so
// later saves keep the new form.
QByteArray IniFile::encode(const QString &text, Encoding &encoding)
{
    switch (encoding) {
    case Encoding::Gbk: {
        const QByteArray b = lexorin::toGbk(text);
        // A round-trip test: a character GBK cannot hold does not come back as itself, so any loss
        // shows as a mismatch, and the recursive call then writes UTF-8 with a BOM.
        if (lexorin::fromGbk(b) == text)
            return b;
        encoding = Encoding::Utf8Bom;
        return encode(text, encoding);
    }
    case Encoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
        const bool le = encoding == Encoding::Utf16LE;
        QByteArray b(le ? "\xFF\xFE" : "\xFE\xFF");
        b.reserve(2 + 2 * text.size());
        // Written one UTF-16 unit at a time in the chosen byte order, so characters beyond the
        // basic plane go out as their two surrogate units. Example: 'A' (0x0041) becomes 41 00 in
        // little-endian and 00 41 in big-endian.
        for (const QChar c : text) {
            const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
            b.append(le ? lo : hi).append(le ? hi : lo);
        }
        return b;
    }
    case Encoding::Utf8:
        break;
    }
    // Plain UTF-8 gets no BOM, matching how such a file was recognised on reading.
    return text.toUtf8();
}

namespace {

// A value as written: quoted when quotes are needed to keep it as it is.
QString quoted(const QString &v)
{
    // Parsing trims a value and strips one pair of outer quotes, so without added quotes these two
    // cases would not read back unchanged. Example: ' x' is written as " x", and a value "a"
    // (quotes included) is written as ""a"", which parse turns back into "a".
    if (v != v.trimmed() || (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))))
        return QLatin1Char('"') + v + QLatin1Char('"');
    return v;
}

// A name's code points case-folded, as QString::compare(Qt::CaseInsensitive) folds them.
struct Folded {
    const QChar *p;
    const QChar *end;
    // Puts the next folded code point into c, or returns false at the end. ASCII takes a fast path
    // that lowers only A to Z. A high surrogate followed by a low one is folded as one code point
    // and uses up both units, while a lone surrogate is folded as its own unit.
    bool next(uint &c)
    {
        if (p == end)
            return false;
        const ushort u = p->unicode();
        ++p;
        if (u < 0x80) {
            c = u >= 'A' && u <= 'Z' ? u + 32 : u;
        } else if (QChar::isHighSurrogate(u) && p != end && p->isLowSurrogate()) {
            c = QChar::toCaseFolded(QChar::surrogateToUcs4(u, p->unicode()));
            ++p;
        } else {
            c = QChar::toCaseFolded(uint(u));
        }
        return true;
    }
};

// Hashes a name by its folded code points, so names that differ only in case hash alike and meet
// in the same probe. The final shift mixes high bits into the low ones, because cellFor picks the
// starting cell from the low bits alone.
uint foldedHash(const QChar *p, int size)
{
    uint h = 2166136261u;
    Folded f{p, p + size};
    for (uint c; f.next(c);)
        h = (h ^ c) * 16777619u;
    return h ^ (h >> 15);
}

// Walks both names in step, one folded code point at a time. They are equal only when both run out
// together with no differing point. Example: 'Abc' and 'aBC' match, while 'ab' and 'abc' differ
// because the second still has a point left.
bool foldedEqual(const QChar *a, int na, const QChar *b, int nb)
{
    Folded x{a, a + na}, y{b, b + nb};
    for (;;) {
        uint c, d;
        const bool more = x.next(c);
        if (more != y.next(d))
            return false;
        if (!more)
            return true;
        if (c != d)
            return false;
    }
}

// Builds the folded form as a string, rebuilding surrogate pairs for code points beyond the basic
// plane, so that keys() can use it as a set member.
QString fold(const QString &name)
{
    QString out;
    out.reserve(name.size());
    Folded f{name.constData(), name.constData() + name.size()};
    for (uint c; f.next(c);) {
        if (QChar::requiresSurrogates(c)) {
            out += QChar(QChar::highSurrogate(c));
            out += QChar(QChar::lowSurrogate(c));
        } else {
            out += QChar(c);
        }
    }
    return out;
}

// Mixes the section's slot into a key's hash because one keyTable_ serves every section, so the
// same key in two sections usually starts at different cells. Slot 0 leaves the name hash as it
// is.
uint keyHash(int slot, uint nameHash)
{
    return nameHash ^ (uint(slot) * 0x9E3779B1u);
}

// Open addressing: each cell holds an index into the owner's items with the item's hash, or
// -1. The cell holding the item that `match` accepts, or the empty cell where it would go. The
// hash in the cell spares a look at the item for most cells passed.
template <typename Table, typename Match>
int cellFor(const Table &table, uint hash, Match match)
{
    // The mask needs a power-of-two size, which sizeTable guarantees. Probing moves to the next
    // cell and wraps to 0. It ends because sizeTable and makeRoom keep every table at most half
    // full, so an empty cell is always reached.
    const int mask = table.size() - 1;
    for (int c = int(hash) & mask;; c = (c + 1) & mask) {
        const auto &cell = table.at(c);
        if (cell.item < 0 || (cell.hash == hash && match(cell.item)))
            return c;
    }
}

// A table for `items` items, at most half full.
template <typename Table>
void sizeTable(Table &table, int items)
{
    // Doubles from 16 until the table holds at least twice one more than the item count. Example:
    // 10 items need 22 cells and get 32, while 7 items fit in 16.
    int size = 16;
    while (size < 2 * (items + 1))
        size *= 2;
    table.fill({-1, 0}, size);
}

// Room for one more item; the items are placed anew by their hashes when the table grows.
template <typename Table, typename HashOf>
void makeRoom(Table &table, int items, HashOf hashOf)
{
    if (2 * (items + 1) <= table.size())
        return;
    sizeTable(table, items + 1);
    // Growth reinserts every item with a matcher that never accepts, which puts each item at the
    // first empty cell of its probe. The items already stored have distinct names, so no
    // comparison is needed.
    for (int i = 0; i < items; ++i) {
        const uint hash = hashOf(i);
        table[cellFor(table, hash, [](int) { return false; })] = {i, hash};
    }
}

// Counts every character up to and including the space as blank, control characters among them. An
// empty line is blank too.
bool isBlank(const QStringRef &s)
{
    for (const QChar c : s)
        if (c.unicode() > 0x20)
            return false;
    return true;
}

} // namespace

// Spans are offsets, not pointers, so they stay valid when text_ reallocates as it grows.
IniFile::Span IniFile::append(const QString &text)
{
    const Span s{text_.size(), text.size()};
    text_ += text;
    return s;
}

// A cell is compared by hash first and then by the folded name of its slot's first block. The
// result is the slot index, or -1 when the probe stops at an empty cell.
int IniFile::findSlot(const QChar *name, int size, uint hash) const
{
    // An empty table has no mask to probe with; this is the state before reindex has sized it.
    if (slotTable_.isEmpty())
        return -1;
    const int cell = cellFor(slotTable_, hash, [&](int s) {
        const Span n = blocks_.at(slots_.at(s).first).name;
        return foldedEqual(text_.constData() + n.pos, n.len, name, size);
    });
    return slotTable_.at(cell).item;
}

int IniFile::findSlot(const QString &section) const
{
    return findSlot(section.constData(), section.size(), foldedHash(section.constData(), section.size()));
}

// Builds the key index on first use. The matcher checks the slot before the name because keys of
// every section share keyTable_.
int IniFile::findKey(int slot, const QString &key) const
{
    if (!keysIndexed_)
        indexKeys();
    // The table can still be empty after indexing when no section has an entry, since only
    // indexEntry sizes it.
    if (keyTable_.isEmpty())
        return -1;
    const uint hash = keyHash(slot, foldedHash(key.constData(), key.size()));
    const int cell = cellFor(keyTable_, hash, [&](int k) {
        const KeyPos &p = keys_.at(k);
        if (p.slot != slot)
            return false;
        const Span n = lineAt(p.block, p.line).key;
        return foldedEqual(text_.constData() + n.pos, n.len, key.constData(), key.size());
    });
    return keyTable_.at(cell).item;
}

// Adds a key to keys_ and keyTable_ unless the section already has it. makeRoom runs before the
// probe, so the cell found stays valid for the write that follows.
void IniFile::indexEntry(int slot, int block, int line) const
{
    const Span n = lineAt(block, line).key;
    const QChar *name = text_.constData() + n.pos;
    const uint hash = keyHash(slot, foldedHash(name, n.len));
    makeRoom(keyTable_, keys_.size(), [this](int k) { return keys_.at(k).hash; });
    const int cell = cellFor(keyTable_, hash, [&](int k) {
        const KeyPos &p = keys_.at(k);
        if (p.slot != slot)
            return false;
        const Span m = lineAt(p.block, p.line).key;
        return foldedEqual(text_.constData() + m.pos, m.len, name, n.len);
    });
    // Earlier entries of the section keep their keys: the first value wins.
    if (keyTable_.at(cell).item >= 0)
        return;
    // The cell receives the index the new KeyPos is about to take, which keeps keys_ and the table
    // in step.
    keyTable_[cell] = Cell{keys_.size(), hash};
    keys_.append(KeyPos{slot, block, line, hash});
}

// next is reset first because this block becomes the last one of its section. A new name takes a
// fresh slot in slotTable_, while a repeated name is chained behind the slot's last block, so a
// section's blocks are walked in file order. The block's keys are indexed here only when the key
// index already exists; otherwise indexKeys picks them up later.
void IniFile::indexBlock(int block)
{
    const Span n = blocks_.at(block).name;
    const QChar *name = text_.constData() + n.pos;
    const uint hash = foldedHash(name, n.len);
    blocks_[block].next = -1;
    int slot = findSlot(name, n.len, hash);
    if (slot < 0) {
        makeRoom(slotTable_, slots_.size(), [this](int s) { return slots_.at(s).hash; });
        slot = slots_.size();
        slotTable_[cellFor(slotTable_, hash, [](int) { return false; })] = Cell{slot, hash};
        slots_.append(Slot{block, block, hash});
    } else {
        blocks_[slots_.at(slot).last].next = block;
        slots_[slot].last = block;
    }
    if (!keysIndexed_)
        return;
    for (int i = 1; i < blocks_.at(block).count; ++i)
        if (lineAt(block, i).entry())
            indexEntry(slot, block, i);
}

// Rebuilds the key index from scratch, section by section, with each section's blocks in file
// order. indexEntry therefore meets the first occurrence of a key first and keeps it.
void IniFile::indexKeys() const
{
    keysIndexed_ = true;
    keys_.clear();
    keyTable_.clear();
    for (int s = 0; s < slots_.size(); ++s)
        for (int b = slots_.at(s).first; b >= 0; b = blocks_.at(b).next)
            for (int i = 1; i < blocks_.at(b).count; ++i)
                if (lineAt(b, i).entry())
                    indexEntry(s, b, i);
}

// Drops every index and rebuilds the slots from blocks_ in order. The key index is made again on
// the next findKey.
void IniFile::reindex()
{
    slots_.clear();
    slotTable_.clear();
    keys_.clear();
    keyTable_.clear();
    keysIndexed_ = false;
    // Sized for every block at once, so the table never grows while it fills.
    sizeTable(slotTable_, blocks_.size());
    for (int b = 0; b < blocks_.size(); ++b)
        indexBlock(b);
}

// encoding_ is set to UTF-8 first, so a failed read leaves the default for a later save. A
// successful read records the detected encoding once parsing is done.
bool IniFile::load()
{
    encoding_ = Encoding::Utf8;
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) {
        parse(QString());
        return false;
    }
    Encoding encoding = Encoding::Utf8;
    const QString text = decode(f.readAll(), encoding);
    parse(text);
    encoding_ = encoding;
    return true;
}

// Resets all line and block state and splits text_ into lines. Headers and entries keep spans into
// text_, not copies.
void IniFile::parse(const QString &text)
{
    text_ = text;
    lines_.clear();
    blocks_.clear();
    preamble_ = 0;
    unused_ = 0;
    eol_ = QStringLiteral("\r\n");
    finalEol_ = true;
    if (!text_.isEmpty()) {
        // CRLF is chosen when any line ends with it or when there is no line feed at all (a text
        // of at most one line). A file with only LF endings keeps LF. Example: 'a\nb\r\n' gives
        // CRLF.
        eol_ = text_.contains(QStringLiteral("\r\n")) || !text_.contains(QLatin1Char('\n')) ? QStringLiteral("\r\n")
                                                                                              : QStringLiteral("\n");
        // finalEol_ stays true for an empty text, so a new file ends with a line break.
        finalEol_ = text_.endsWith(QLatin1Char('\n'));
    }
    const QChar *d = text_.constData();
    const int n = text_.size();
    // Room for every line and section at once: a catalogue of 4 MiB has half a million lines.
    {
        // The header count is an estimate: it counts only a '[' directly after a line feed. It
        // sizes the reserves and nothing else relies on it.
        int lines = 1, headers = 0;
        for (int i = 0; i < n; ++i) {
            if (d[i] == QLatin1Char('\n')) {
                ++lines;
                headers += i + 1 < n && d[i + 1] == QLatin1Char('[');
            }
        }
        lines_.reserve(lines);
        blocks_.reserve(headers + 1);
        slots_.reserve(headers + 1);
    }
    // Example: 'a\nb' gives the lines 'a' and 'b'. 'a\nb\n' gives the same two, because the final
    // break starts no line. An empty text gives no line at all.
    for (int start = 0;;) {
        int end = text_.indexOf(QLatin1Char('\n'), start);
        if (end < 0) {
            end = n;
            // A final line break ends the last line; it starts no empty one.
            if (finalEol_)
                break;
        }
        Line l;
        l.raw = Span{start, end - start};
        // A CR before the LF is left out of raw, so save can join the lines with eol_ alone.
        if (l.raw.len > 0 && d[end - 1] == QLatin1Char('\r'))
            --l.raw.len;
        const QStringRef line = ref(l.raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            const int close = line.indexOf(QLatin1Char(']'));
            // The name runs from after '[' to the first ']' or, when there is none, to the end of
            // the line, and is trimmed. Example: '[ Main ] ; note' gives 'Main'. Block::next
            // starts at -1 and is chained by reindex.
            const QStringRef name = line.mid(1, (close < 0 ? line.size() : close) - 1).trimmed();
            blocks_.append(Block{Span{name.position(), name.size()}, lines_.size(), 1, -1});
            lines_.append(l);
        } else {
            const int eq = line.indexOf(QLatin1Char('='));
            // These stay plain lines: lines before the first header, comment lines, lines with no
            // '=', and lines whose first non-blank character is '='. The line is trimmed and eq >
            // 0, so the key is never empty, which is what Line::entry relies on.
            if (!blocks_.isEmpty() && eq > 0 && !line.startsWith(QLatin1Char(';'))) {
                const QStringRef key = line.left(eq).trimmed();
                QStringRef value = line.mid(eq + 1).trimmed();
                // Only one pair of quotes comes off, and only when the value both starts and ends
                // with one. The span then points inside the quotes.
                if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                    value = value.mid(1, value.size() - 2);
                l.key = Span{key.position(), key.size()};
                l.value = Span{value.position(), value.size()};
            }
            lines_.append(l);
            // Each line counts either toward the preamble or toward the current block, so after
            // parsing each block's lines lie together, following the preamble.
            if (blocks_.isEmpty())
                ++preamble_;
            else
                ++blocks_.last().count;
        }
        if (end == n)
            break;
        start = end + 1;
    }
    reindex();
}

// Rebuilds the text from the preamble and each block's lines in block order, skipping lines that
// insertLine left unused, and joins them with eol_. A document with no lines writes nothing, not
// even a line break.
bool IniFile::save()
{
    QString out;
    out.reserve(text_.size() + 64);
    bool first = true;
    auto put = [&](const Line &l) {
        if (!first)
            out += eol_;
        first = false;
        out += ref(l.raw);
    };
    for (int i = 0; i < preamble_; ++i)
        put(lines_.at(i));
    for (const Block &b : qAsConst(blocks_))
        for (int i = 0; i < b.count; ++i)
            put(lines_.at(b.first + i));
    if (finalEol_ && !first)
        out += eol_;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file in place.
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // encoding_ changes only after a successful commit, because encode may have switched a GBK
    // text to UTF-8 with a BOM.
    Encoding enc = encoding_;
    f.write(encode(out, enc));
    if (!f.commit())
        return false;
    encoding_ = enc;
    return true;
}

// One name per section, in order of first appearance, spelled as the section's first header spells
// it.
QStringList IniFile::sections() const
{
    QStringList r;
    r.reserve(slots_.size());
    for (const Slot &slot : slots_)
        r << ref(blocks_.at(slot.first).name).toString();
    return r;
}

bool IniFile::hasSection(const QString &section) const
{
    return findSlot(section) >= 0;
}

// Lists the keys across all blocks of the section in file order, each once under its first
// spelling; folding makes 'Name' and 'NAME' one key. An unknown section gives an empty list.
QStringList IniFile::keys(const QString &section) const
{
    QStringList r;
    const int slot = findSlot(section);
    if (slot < 0)
        return r;
    QSet<QString> seen;
    for (int b = slots_.at(slot).first; b >= 0; b = blocks_.at(b).next) {
        for (int i = 1; i < blocks_.at(b).count; ++i) {
            const Line &l = lineAt(b, i);
            if (!l.entry())
                continue;
            const QString key = ref(l.key).toString();
            const QString k = fold(key);
            if (!seen.contains(k)) {
                seen.insert(k);
                r << key;
            }
        }
    }
    return r;
}

// Goes through the key index, which is built on the first call. Only the first value of a key
// across the section's blocks counts, and an unknown section or key gives def.
QString IniFile::value(const QString &section, const QString &key, const QString &def) const
{
    const int slot = findSlot(section);
    const int k = slot < 0 ? -1 : findKey(slot, key);
    if (k < 0)
        return def;
    return ref(lineAt(keys_.at(k).block, keys_.at(k).line).value).toString();
}

// Scans the section's entries without the key index, matching each entry against every wanted key
// not yet found. The found flags keep the first value, so a later duplicate does not overwrite it.
void IniFile::fill(int slot, const QStringList &keys, QStringList &out) const
{
    // Up to 16 flags are kept inline, without a heap allocation.
    QVarLengthArray<bool, 16> found(keys.size());
    std::fill(found.begin(), found.end(), false);
    for (int b = slots_.at(slot).first; b >= 0; b = blocks_.at(b).next) {
        for (int i = 1; i < blocks_.at(b).count; ++i) {
            const Line &l = lineAt(b, i);
            if (!l.entry())
                continue;
            const QChar *k = text_.constData() + l.key.pos;
            for (int j = 0; j < keys.size(); ++j) {
                if (!found[j] && foldedEqual(k, l.key.len, keys.at(j).constData(), keys.at(j).size())) {
                    out[j] = ref(l.value).toString();
                    found[j] = true;
                }
            }
        }
    }
}

// defaults.value(j) gives an empty string past the end of defaults, so a shorter list of defaults
// is accepted.
QStringList IniFile::values(const QString &section, const QStringList &keys, const QStringList &defaults) const
{
    QStringList out;
    out.reserve(keys.size());
    for (int j = 0; j < keys.size(); ++j)
        out << defaults.value(j);
    const int slot = findSlot(section);
    if (slot >= 0)
        fill(slot, keys, out);
    return out;
}

void IniFile::forEachSection(const QStringList &keys, const QStringList &defaults,
                             const std::function<void(const QStringRef &, const QStringList &)> &visit) const
{
    QStringList out;
    out.reserve(keys.size());
    for (int j = 0; j < keys.size(); ++j)
        out << defaults.value(j);
    // out is reused from one section to the next. From the second section on it is reset to the
    // defaults, since fill leaves missing keys untouched. The list is then overwritten for the
    // next section and the name ref points into text_, so visit must copy whatever it keeps beyond
    // the call.
    for (int s = 0; s < slots_.size(); ++s) {
        if (s > 0) {
            for (int j = 0; j < keys.size(); ++j)
                out[j] = defaults.value(j);
        }
        fill(s, keys, out);
        visit(ref(blocks_.at(slots_.at(s).first).name), out);
    }
}

// Inserts line at offset at within the block. The block must be the last stretch of lines_ for the
// insert to shift no other block, so a block found elsewhere is first copied to the end and its
// old copy counted as unused.
void IniFile::insertLine(int block, int at, const Line &line)
{
    Block &b = blocks_[block];
    if (b.first + b.count != lines_.size()) {
        // Not the last lines: the block moves to the end, where it can grow.
        const int from = b.first;
        b.first = lines_.size();
        for (int i = 0; i < b.count; ++i) {
            const Line l = lines_.at(from + i);
            lines_.append(l);
        }
        unused_ += b.count;
    }
    // Offsets within the block stay as they were, so KeyPos entries, which hold a block and a
    // line, remain valid after the move.
    lines_.insert(b.first + at, line);
    ++b.count;
    // Compacts once more than half of lines_ is unused. layOut without drop keeps every block's
    // index and offsets, so the indexes stay valid.
    if (unused_ > lines_.size() / 2)
        layOut(); // mostly unused lines
}

// Copies the preamble and each kept block's lines into a fresh vector in block order, updating
// Block::first. Block indices shift only when drop removes a block, and the next links then still
// hold the old indices, which is why a caller that drops blocks must reindex.
void IniFile::layOut(const std::function<bool(const Block &)> &drop)
{
    QVector<Line> kept;
    kept.reserve(lines_.size() - unused_);
    for (int i = 0; i < preamble_; ++i)
        kept.append(lines_.at(i));
    QVector<Block> blocks;
    blocks.reserve(blocks_.size());
    for (const Block &b : qAsConst(blocks_)) {
        if (drop && drop(b))
            continue;
        blocks.append(Block{b.name, kept.size(), b.count, b.next});
        for (int i = 0; i < b.count; ++i)
            kept.append(lines_.at(b.first + i));
    }
    lines_ = kept;
    blocks_ = blocks;
    unused_ = 0;
}

void IniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    // Appended whole: `name` must not point into the text.
    auto entryLine = [&](const QString &name) {
        const QString v = quoted(value);
        Line l;
        l.raw = append(name + QLatin1Char('=') + v);
        l.key = Span{l.raw.pos, name.size()};
        // The value span skips the opening quote when quoted added a pair. Example: key 'a' with
        // value ' x' gives raw 'a=" x"', a key span 1 long, and a value span that starts 3 past
        // raw.pos and is 2 long.
        l.value = Span{l.raw.pos + name.size() + 1 + (v.size() - value.size()) / 2, value.size()};
        return l;
    };
    const int slot = findSlot(section);
    if (slot >= 0) {
        const int k = findKey(slot, key);
        if (k >= 0) {
            const KeyPos p = keys_.at(k);
            const Line l = lineAt(p.block, p.line);
            // An existing key keeps its first spelling and its place. The line is rewritten only
            // when the value differs, so setting the same value again leaves text_ and the line
            // alone.
            if (ref(l.value) != value)
                lineAt(p.block, p.line) = entryLine(ref(l.key).toString());
            return;
        }
        // After the section's last entry (or its header), before the blank and comment lines
        // that end it.
        const int bi = slots_.at(slot).first;
        // At least 1, so a section with no entries gets the new one right after its header.
        int at = 1;
        for (int i = 1; i < blocks_.at(bi).count; ++i)
            if (lineAt(bi, i).entry())
                at = i + 1;
        // Only blank and comment lines follow it in the block, so no indexed entry moves.
        insertLine(bi, at, entryLine(key));
        // After insertLine, block bi keeps its index and the new line sits at offset at, so the
        // new index entry points to it.
        indexEntry(slot, bi, at);
        return;
    }
    // A new section at the end, parted from what comes before by a blank line.
    const int before = blocks_.isEmpty() ? preamble_ : blocks_.last().count;
    if (before > 0) {
        const Line &last = blocks_.isEmpty() ? lines_.at(preamble_ - 1) : lineAt(blocks_.size() - 1, before - 1);
        if (!isBlank(ref(last.raw))) {
            if (blocks_.isEmpty()) {
                // With no block, lines_ holds only the preamble, so appending extends it.
                lines_.append(Line());
                ++preamble_;
            } else {
                insertLine(blocks_.size() - 1, before, Line());
            }
        }
    }
    Line header;
    header.raw = append(QLatin1Char('[') + section + QLatin1Char(']'));
    // The name span skips '[' and takes the section as given, untrimmed. first is the index the
    // header is about to take, and count 2 covers the header and the entry.
    blocks_.append(Block{Span{header.raw.pos + 1, section.size()}, lines_.size(), 2, -1});
    lines_.append(header);
    lines_.append(entryLine(key));
    indexBlock(blocks_.size() - 1);
    // The appended section ends with a line break on save even if the file did not.
    finalEol_ = true;
}

// Drops every block whose name matches without regard to case, so a section named several times is
// removed entirely. Removing an unknown section changes no line but still rebuilds the index.
void IniFile::removeSection(const QString &section)
{
    layOut([&](const Block &b) { return ref(b.name).compare(section, Qt::CaseInsensitive) == 0; });
    reindex(); // the blocks left have new places
}

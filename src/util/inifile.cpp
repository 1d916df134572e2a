#include "util/inifile.h"
#include "util/gbk.h"
#include "util/text.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTextCodec>

IniFile::IniFile(const QString &path) : path_(path)
{
    load();
}

bool IniFile::exists() const
{
    return QFileInfo(path_).isFile();
}

QString IniFile::decode(const QByteArray &bytes)
{
    Encoding e;
    return decode(bytes, e);
}

QString IniFile::decode(const QByteArray &bytes, Encoding &encoding)
{
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        encoding = Encoding::Utf8Bom;
        // By pointer and length: the QByteArray overload would stop at the first NUL byte.
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const bool le = bytes.at(0) == '\xFF';
        encoding = le ? Encoding::Utf16LE : Encoding::Utf16BE;
        QTextCodec *c = QTextCodec::codecForName(le ? "UTF-16LE" : "UTF-16BE");
        return c->toUnicode(bytes.mid(2));
    }
    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    const QString text = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0) {
        encoding = Encoding::Utf8;
        return text;
    }
    encoding = Encoding::Gbk;
    return lexorin::fromGbk(bytes);
}

QByteArray IniFile::encode(const QString &text, Encoding &encoding)
{
    switch (encoding) {
    case Encoding::Gbk: {
        const QByteArray b = lexorin::toGbk(text);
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
        for (const QChar c : text) {
            const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
            b.append(le ? lo : hi).append(le ? hi : lo);
        }
        return b;
    }
    case Encoding::Utf8:
        break;
    }
    return text.toUtf8();
}

static QString unquote(const QStringRef &v)
{
    const QStringRef t = v.trimmed();
    if (t.size() >= 2 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"')))
        return t.mid(1, t.size() - 2).toString();
    return t.toString();
}

// A value as written: quoted when quotes are needed to keep it as it is.
static QString quoted(const QString &v)
{
    if (v != v.trimmed() || (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))))
        return QLatin1Char('"') + v + QLatin1Char('"');
    return v;
}

QString IniFile::fold(const QString &name)
{
    // Names are mostly lower-case ASCII: those stay the same string, without a copy.
    const QChar *p = name.constData();
    const int n = name.size();
    bool ascii = true, upper = false;
    for (int i = 0; i < n && ascii; ++i) {
        const ushort u = p[i].unicode();
        ascii = u < 0x80;
        upper = upper || (u >= 'A' && u <= 'Z');
    }
    if (ascii && !upper)
        return name;
    if (ascii)
        return name.toLower();
    // Code point by code point, as QString::compare(Qt::CaseInsensitive) folds.
    QString out;
    out.reserve(name.size());
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            const uint folded = QChar::toCaseFolded(QChar::surrogateToUcs4(c, name.at(i + 1)));
            ++i;
            if (QChar::requiresSurrogates(folded)) {
                out += QChar(QChar::highSurrogate(folded));
                out += QChar(QChar::lowSurrogate(folded));
            } else {
                out += QChar(folded);
            }
        } else {
            out += c.toCaseFolded();
        }
    }
    return out;
}

void IniFile::indexBlock(int block)
{
    const QString name = fold(blocks_.at(block).name);
    blocks_[block].next = -1;
    auto slot = sectionSlot_.constFind(name);
    if (slot == sectionSlot_.constEnd()) {
        sectionSlot_.insert(name, slots_.size());
        slots_.append(Slot{block, block});
    } else {
        blocks_[slots_.at(*slot).last].next = block;
        slots_[*slot].last = block;
    }
    if (!keysIndexed_)
        return;
    // Earlier blocks of the section keep their keys: the first value wins.
    const QVector<Line> &lines = blocks_.at(block).lines;
    for (int i = 1; i < lines.size(); ++i) {
        if (!lines.at(i).entry)
            continue;
        const auto k = qMakePair(name, fold(lines.at(i).key));
        if (!entries_.contains(k))
            entries_.insert(k, Pos{block, i});
    }
}

void IniFile::indexKeys() const
{
    keysIndexed_ = true;
    entries_.clear();
    for (auto s = sectionSlot_.constBegin(); s != sectionSlot_.constEnd(); ++s) {
        for (int b = slots_.at(s.value()).first; b >= 0; b = blocks_.at(b).next) {
            const QVector<Line> &lines = blocks_.at(b).lines;
            for (int i = 1; i < lines.size(); ++i) {
                if (!lines.at(i).entry)
                    continue;
                const auto k = qMakePair(s.key(), fold(lines.at(i).key));
                if (!entries_.contains(k))
                    entries_.insert(k, Pos{b, i});
            }
        }
    }
}

void IniFile::reindex()
{
    sectionSlot_.clear();
    slots_.clear();
    entries_.clear();
    keysIndexed_ = false;
    for (int b = 0; b < blocks_.size(); ++b)
        indexBlock(b);
}

bool IniFile::load()
{
    preamble_.clear();
    blocks_.clear();
    sectionSlot_.clear();
    slots_.clear();
    entries_.clear();
    keysIndexed_ = false;
    encoding_ = Encoding::Utf8;
    eol_ = QStringLiteral("\r\n");
    finalEol_ = true;
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QString text = decode(f.readAll(), encoding_);
    if (!text.isEmpty()) {
        eol_ = text.contains(QStringLiteral("\r\n")) || !text.contains(QLatin1Char('\n')) ? QStringLiteral("\r\n")
                                                                                            : QStringLiteral("\n");
        finalEol_ = text.endsWith(QLatin1Char('\n'));
    }
    QVector<QStringRef> lines = text.splitRef(QLatin1Char('\n'));
    if (finalEol_ && !lines.isEmpty())
        lines.removeLast();
    for (QStringRef raw : qAsConst(lines)) {
        if (raw.endsWith(QLatin1Char('\r')))
            raw.chop(1);
        const QStringRef line = raw.trimmed();
        Line l;
        // A line that reads exactly as its parts keeps no copy of itself: a catalogue of 4 MiB
        // has half a million such lines.
        if (line.startsWith(QLatin1Char('['))) {
            const int close = line.indexOf(QLatin1Char(']'));
            const QString name = line.mid(1, (close < 0 ? line.size() : close) - 1).trimmed().toString();
            l.derived = raw.size() == name.size() + 2 && raw.startsWith(QLatin1Char('[')) && raw.endsWith(QLatin1Char(']'))
                        && raw.mid(1, name.size()) == name;
            if (!l.derived)
                l.text = raw.toString();
            blocks_.append(Block{name, {l}});
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (!blocks_.isEmpty() && eq > 0 && !line.startsWith(QLatin1Char(';'))) {
            l.entry = true;
            l.key = line.left(eq).trimmed().toString();
            l.value = unquote(line.mid(eq + 1));
            l.derived = raw.size() == l.key.size() + 1 + l.value.size() && raw.startsWith(l.key)
                        && raw.at(l.key.size()) == QLatin1Char('=') && raw.endsWith(l.value);
        }
        if (!l.derived)
            l.text = raw.toString();
        (blocks_.isEmpty() ? preamble_ : blocks_.last().lines).append(l);
    }
    reindex();
    return true;
}

QString IniFile::lineText(const Block &block, const Line &line)
{
    if (!line.derived)
        return line.text;
    if (line.entry)
        return line.key + QLatin1Char('=') + line.value;
    return QLatin1Char('[') + block.name + QLatin1Char(']');
}

bool IniFile::save()
{
    QStringList lines;
    for (const Line &l : qAsConst(preamble_))
        lines << l.text;
    for (const Block &b : qAsConst(blocks_))
        for (const Line &l : b.lines)
            lines << lineText(b, l);
    QString out = lines.join(eol_);
    if (finalEol_ && !lines.isEmpty())
        out += eol_;
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    Encoding enc = encoding_;
    f.write(encode(out, enc));
    if (!f.commit())
        return false;
    encoding_ = enc;
    return true;
}

IniFile::Line *IniFile::findEntry(const QString &section, const QString &key)
{
    if (!keysIndexed_)
        indexKeys();
    const auto it = entries_.constFind(qMakePair(fold(section), fold(key)));
    if (it == entries_.constEnd())
        return nullptr;
    return &blocks_[it->block].lines[it->line];
}

const IniFile::Line *IniFile::findEntry(const QString &section, const QString &key) const
{
    return const_cast<IniFile *>(this)->findEntry(section, key);
}

QStringList IniFile::sections() const
{
    QStringList r;
    r.reserve(slots_.size());
    for (const Slot &slot : slots_)
        r << blocks_.at(slot.first).name;
    return r;
}

bool IniFile::hasSection(const QString &section) const
{
    return sectionSlot_.contains(fold(section));
}

QStringList IniFile::keys(const QString &section) const
{
    QStringList r;
    const auto slot = sectionSlot_.constFind(fold(section));
    if (slot == sectionSlot_.constEnd())
        return r;
    QSet<QString> seen;
    for (int b = slots_.at(*slot).first; b >= 0; b = blocks_.at(b).next) {
        for (const Line &l : blocks_.at(b).lines) {
            if (!l.entry)
                continue;
            const QString k = fold(l.key);
            if (!seen.contains(k)) {
                seen.insert(k);
                r << l.key;
            }
        }
    }
    return r;
}

QString IniFile::value(const QString &section, const QString &key, const QString &def) const
{
    const Line *l = findEntry(section, key);
    return l ? l->value : def;
}

QStringList IniFile::values(const QString &section, const QStringList &keys, const QStringList &defaults) const
{
    QStringList out;
    out.reserve(keys.size());
    QStringList folded;
    folded.reserve(keys.size());
    for (int j = 0; j < keys.size(); ++j) {
        out << defaults.value(j);
        folded << fold(keys.at(j));
    }
    const auto slot = sectionSlot_.constFind(fold(section));
    if (slot == sectionSlot_.constEnd())
        return out;
    QVector<bool> found(keys.size(), false);
    for (int b = slots_.at(*slot).first; b >= 0; b = blocks_.at(b).next) {
        for (const Line &l : blocks_.at(b).lines) {
            if (!l.entry)
                continue;
            const QString k = fold(l.key);
            for (int j = 0; j < folded.size(); ++j) {
                if (!found.at(j) && folded.at(j) == k) {
                    out[j] = l.value;
                    found[j] = true;
                }
            }
        }
    }
    return out;
}

void IniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    if (Line *l = findEntry(section, key)) {
        if (l->value != value) {
            l->value = value;
            l->text = l->key + QLatin1Char('=') + quoted(value);
            l->derived = false;
        }
        return;
    }
    Line entry;
    entry.entry = true;
    entry.key = key;
    entry.value = value;
    entry.text = key + QLatin1Char('=') + quoted(value);
    const QString folded = fold(section);
    const auto slot = sectionSlot_.constFind(folded);
    if (slot != sectionSlot_.constEnd()) {
        const int bi = slots_.at(*slot).first;
        Block &b = blocks_[bi];
        // After the section's last entry (or its header), before the blank and comment lines
        // that end it.
        int at = 1;
        for (int i = 1; i < b.lines.size(); ++i)
            if (b.lines.at(i).entry)
                at = i + 1;
        b.lines.insert(at, entry);
        // The lines after it moved down by one.
        // (From the end, so a key named twice in the block is matched to its own line.)
        for (int i = b.lines.size() - 1; i > at; --i) {
            if (!b.lines.at(i).entry)
                continue;
            auto it = entries_.find(qMakePair(folded, fold(b.lines.at(i).key)));
            if (it != entries_.end() && it->block == bi && it->line == i - 1)
                it->line = i;
        }
        entries_.insert(qMakePair(folded, fold(key)), Pos{bi, at});
        return;
    }
    // A new section at the end, parted from what comes before by a blank line.
    QVector<Line> &before = blocks_.isEmpty() ? preamble_ : blocks_.last().lines;
    const QString lastText =
        before.isEmpty() ? QString() : blocks_.isEmpty() ? before.last().text : lineText(blocks_.last(), before.last());
    if (!before.isEmpty() && !lexorin::trimText(lastText).isEmpty())
        before.append(Line());
    Line header;
    header.text = QLatin1Char('[') + section + QLatin1Char(']');
    blocks_.append(Block{section, {header, entry}});
    indexBlock(blocks_.size() - 1);
    finalEol_ = true;
}

void IniFile::removeSection(const QString &section)
{
    for (int i = blocks_.size() - 1; i >= 0; --i)
        if (blocks_.at(i).name.compare(section, Qt::CaseInsensitive) == 0)
            blocks_.removeAt(i);
    reindex();
}

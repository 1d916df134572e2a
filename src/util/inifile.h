#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringRef>
#include <QVector>

#include <functional>

// A small INI file in the Windows manner: sections and keys compare without regard to case,
// values are trimmed and a value wrapped in double quotes loses them. Reads UTF-8 (with or
// without BOM), UTF-16 with a BOM, and falls back to GBK for files made on Chinese Windows.
// Writes atomically, in the encoding the file was read in (a new file is UTF-8), and keeps
// everything it does not change: comment and blank lines, line endings, the order of sections
// and keys.
class IniFile
{
public:
    enum class Encoding { Utf8, Utf8Bom, Gbk, Utf16LE, Utf16BE };

    explicit IniFile(const QString &path);
    // Over a text already in memory, read as the file would read holding it in UTF-8 (for a
    // caller that has just written the file from it).
    IniFile(const QString &path, const QString &text);

    const QString &path() const { return path_; }
    bool exists() const;
    bool load();   // false when the file cannot be read (content is then empty)
    bool save();   // false when the file cannot be written; the old file is then untouched
    // Reads the file's text from bytes (exposed for tests).
    static QString decode(const QByteArray &bytes);
    static QString decode(const QByteArray &bytes, Encoding &encoding);
    // The file's bytes for a text in an encoding. A GBK file gets a text GBK cannot hold
    // written as UTF-8 with a BOM instead, so nothing is lost.
    static QByteArray encode(const QString &text, Encoding &encoding);
    Encoding encoding() const { return encoding_; }

    QStringList sections() const;
    int sectionCount() const { return slots_.size(); }
    bool hasSection(const QString &section) const;
    QStringList keys(const QString &section) const;
    QString value(const QString &section, const QString &key, const QString &def = QString()) const;
    // Several keys of one section at once (each as value() would give it, def taken from
    // `defaults` by position): one pass over the section, for readers of many sections.
    QStringList values(const QString &section, const QStringList &keys, const QStringList &defaults) const;
    // Every section in order, with several of its keys as values() gives them: one pass over the
    // file for a reader of every section, without a lookup per section.
    void forEachSection(const QStringList &keys, const QStringList &defaults,
                        const std::function<void(const QStringRef &section, const QStringList &values)> &visit) const;
    void setValue(const QString &section, const QString &key, const QString &value);
    void removeSection(const QString &section);

private:
    // A stretch of text_.
    struct Span {
        int pos = 0;
        int len = 0;
    };
    // One line of the file, kept as it stands; entries also know their key and value.
    struct Line {
        Span raw;   // without its line break
        Span key;   // entries only, never empty for one
        Span value; // entries only: trimmed, quotes taken off
        bool entry() const { return key.len > 0; }
    };
    // The lines from one section header to the next. A section named twice is two blocks; reads
    // take the first value of a key across them, as Windows does.
    struct Block {
        Span name;
        int first; // its header in lines_
        int count; // its lines, the header included
        int next;  // the section's next block, -1 for none
    };
    // Per section, in order of first appearance: its first and last block (the blocks between
    // are chained by Block::next); the first spelling names it.
    struct Slot {
        int first;
        int last;
        uint hash;
    };
    // The first entry of a key across a section's blocks: line `line` of block `block`.
    struct KeyPos {
        int slot;
        int block;
        int line;
        uint hash;
    };

    // A cell of the name tables: an index (-1 for none) and its item's hash.
    struct Cell {
        int item;
        uint hash;
    };
    void parse(const QString &text);
    // The first value of each key across the section's blocks, into `out` where found.
    void fill(int slot, const QStringList &keys, QStringList &out) const;
    QStringRef ref(Span s) const { return QStringRef(&text_, s.pos, s.len); }
    Line &lineAt(int block, int line) { return lines_[blocks_.at(block).first + line]; }
    const Line &lineAt(int block, int line) const { return lines_.at(blocks_.at(block).first + line); }
    Span append(const QString &text);
    void insertLine(int block, int at, const Line &line);
    // The lines laid out afresh, none unused: the preamble, then each block's lines in block
    // order. Blocks `drop` accepts are left out (their followers then need reindex()).
    void layOut(const std::function<bool(const Block &)> &drop = {});
    // The lookups go through tables by case-folded name (open addressing over indexes), so a
    // file with many sections reads in time proportional to its size, without an allocation
    // per name.
    int findSlot(const QChar *name, int size, uint hash) const;
    int findSlot(const QString &section) const;
    int findKey(int slot, const QString &key) const;
    void indexBlock(int block);
    void indexEntry(int slot, int block, int line) const;
    void reindex();
    void indexKeys() const;

    QString path_;
    Encoding encoding_ = Encoding::Utf8;
    QString eol_ = QStringLiteral("\r\n");
    bool finalEol_ = true;
    // The file's text, and after it the text of every line written since: lines refer to it.
    QString text_;
    // Every line, the lines before the first section first. A block that grows moves to the
    // end, leaving its old lines unused (`unused_` of them).
    QVector<Line> lines_;
    int preamble_ = 0;
    int unused_ = 0;
    QVector<Block> blocks_;
    QVector<Slot> slots_;
    QVector<Cell> slotTable_;
    // Made on the first lookup of a single key.
    mutable QVector<KeyPos> keys_;
    mutable QVector<Cell> keyTable_;
    mutable bool keysIndexed_ = false;
};

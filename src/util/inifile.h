#pragma once
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QVector>
#include <QStringList>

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
    bool hasSection(const QString &section) const;
    QStringList keys(const QString &section) const;
    QString value(const QString &section, const QString &key, const QString &def = QString()) const;
    // Several keys of one section at once (each as value() would give it, def taken from
    // `defaults` by position): one pass over the section, for readers of many sections.
    QStringList values(const QString &section, const QStringList &keys, const QStringList &defaults) const;
    void setValue(const QString &section, const QString &key, const QString &value);
    void removeSection(const QString &section);

private:
    // One line of the file. Entries are parsed; every other line (comments, blanks, anything
    // unreadable) is kept as it stands.
    struct Line {
        QString text;         // empty when `derived`
        bool entry = false;
        bool derived = false; // the line reads exactly key=value, or [name] for a header
        QString key;
        QString value;
    };
    // The lines from one section header to the next. A section named twice is two blocks; reads
    // take the first value of a key across them, as Windows does.
    struct Block {
        QString name;
        QVector<Line> lines; // the header is lines[0]
        int next = -1;     // the section's next block, -1 for none
    };
    Line *findEntry(const QString &section, const QString &key);
    const Line *findEntry(const QString &section, const QString &key) const;
    // The lookups go through indexes by case-folded name, so a file with many sections reads
    // in time proportional to its size.
    static QString fold(const QString &name);
    void indexBlock(int block);
    void reindex();
    void indexKeys() const;
    static QString lineText(const Block &block, const Line &line);

    QString path_;
    Encoding encoding_ = Encoding::Utf8;
    QString eol_ = QStringLiteral("\r\n");
    bool finalEol_ = true;
    QVector<Line> preamble_; // lines before the first section
    QVector<Block> blocks_;
    // Where a line sits: block and line within it.
    struct Pos {
        int block;
        int line;
    };
    // Per section (folded name), in order of first appearance: its first and last block (the
    // blocks between are chained by Block::next); the first spelling names it.
    struct Slot {
        int first;
        int last;
    };
    QHash<QString, int> sectionSlot_;
    QVector<Slot> slots_;
    // Per (folded section, folded key): the first entry across the section's blocks. Made on
    // the first lookup of a single key.
    mutable QHash<QPair<QString, QString>, Pos> entries_;
    mutable bool keysIndexed_ = false;
};

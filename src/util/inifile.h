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
    void setValue(const QString &section, const QString &key, const QString &value);
    void removeSection(const QString &section);

private:
    // One line of the file. Entries are parsed; every other line (comments, blanks, anything
    // unreadable) is kept as it stands.
    struct Line {
        QString text;
        bool entry = false;
        QString key;
        QString value;
    };
    // The lines from one section header to the next. A section named twice is two blocks; reads
    // take the first value of a key across them, as Windows does.
    struct Block {
        QString name;
        QList<Line> lines; // the header is lines[0]
    };
    Line *findEntry(const QString &section, const QString &key);
    const Line *findEntry(const QString &section, const QString &key) const;
    // The lookups go through indexes by case-folded name, so a file with many sections reads
    // in time proportional to its size.
    static QString fold(const QString &name);
    void indexBlock(int block);
    void reindex();

    QString path_;
    Encoding encoding_ = Encoding::Utf8;
    QString eol_ = QStringLiteral("\r\n");
    bool finalEol_ = true;
    QList<Line> preamble_; // lines before the first section
    QList<Block> blocks_;
    // Where a line sits: block and line within it.
    struct Pos {
        int block;
        int line;
    };
    // Per section (folded name): its blocks in file order; the first spelling names it.
    QHash<QString, int> sectionSlot_;
    QVector<QVector<int>> sectionBlocks_;
    // Per (folded section, folded key): the first entry across the section's blocks.
    QHash<QPair<QString, QString>, Pos> entries_;
};

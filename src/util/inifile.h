#pragma once
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// A small INI file in the Windows manner: sections and keys compare without regard to case,
// values are trimmed and a value wrapped in double quotes loses them. Reads UTF-8 (with or
// without BOM) and falls back to GBK for files made on Chinese Windows; writes UTF-8 atomically.
// Section and key order are kept.
class IniFile
{
public:
    explicit IniFile(const QString &path);

    const QString &path() const { return path_; }
    bool exists() const;
    bool load();   // false when the file cannot be read (content is then empty)
    bool save();   // false when the file cannot be written; the old file is then untouched
    // Reads the file's text from bytes (exposed for tests).
    static QString decode(const QByteArray &bytes);

    QStringList sections() const;
    bool hasSection(const QString &section) const;
    QStringList keys(const QString &section) const;
    QString value(const QString &section, const QString &key, const QString &def = QString()) const;
    void setValue(const QString &section, const QString &key, const QString &value);
    void removeSection(const QString &section);

private:
    struct Section {
        QString name;
        QList<QPair<QString, QString>> entries;
    };
    Section *find(const QString &name);
    const Section *find(const QString &name) const;

    QString path_;
    QList<Section> sections_;
};

#include "util/inifile.h"
#include "util/gbk.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

IniFile::IniFile(const QString &path) : path_(path)
{
    load();
}

bool IniFile::exists() const
{
    return QFileInfo(path_).isFile();
}

QString IniFile::decode(const QByteArray &bytesIn)
{
    QByteArray bytes = bytesIn;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    const QString text = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return text;
    return lexorin::fromGbk(bytes);
}

static QString unquote(const QString &v)
{
    QString t = v.trimmed();
    if (t.size() >= 2 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"')))
        return t.mid(1, t.size() - 2);
    return t;
}

bool IniFile::load()
{
    sections_.clear();
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QString text = decode(f.readAll());
    Section *cur = nullptr;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const int close = line.indexOf(QLatin1Char(']'));
            const QString name = line.mid(1, (close < 0 ? line.size() : close) - 1).trimmed();
            cur = find(name);
            if (!cur) {
                sections_.append(Section{name, {}});
                cur = &sections_.last();
            }
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (!cur || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString val = unquote(line.mid(eq + 1));
        // A repeated key keeps its first value, as Windows reads it.
        bool seen = false;
        for (const auto &e : qAsConst(cur->entries))
            if (e.first.compare(key, Qt::CaseInsensitive) == 0) {
                seen = true;
                break;
            }
        if (!seen)
            cur->entries.append({key, val});
    }
    return true;
}

bool IniFile::save()
{
    QString out;
    for (const Section &s : sections_) {
        out += QLatin1Char('[') + s.name + QStringLiteral("]\r\n");
        for (const auto &e : s.entries) {
            QString v = e.second;
            if (v != v.trimmed() || (v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')) && v.size() >= 2))
                v = QLatin1Char('"') + v + QLatin1Char('"');
            out += e.first + QLatin1Char('=') + v + QStringLiteral("\r\n");
        }
        out += QStringLiteral("\r\n");
    }
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(out.toUtf8());
    return f.commit();
}

IniFile::Section *IniFile::find(const QString &name)
{
    for (Section &s : sections_)
        if (s.name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

const IniFile::Section *IniFile::find(const QString &name) const
{
    return const_cast<IniFile *>(this)->find(name);
}

QStringList IniFile::sections() const
{
    QStringList r;
    for (const Section &s : sections_)
        r << s.name;
    return r;
}

bool IniFile::hasSection(const QString &section) const
{
    return find(section) != nullptr;
}

QStringList IniFile::keys(const QString &section) const
{
    QStringList r;
    if (const Section *s = find(section))
        for (const auto &e : s->entries)
            r << e.first;
    return r;
}

QString IniFile::value(const QString &section, const QString &key, const QString &def) const
{
    if (const Section *s = find(section))
        for (const auto &e : s->entries)
            if (e.first.compare(key, Qt::CaseInsensitive) == 0)
                return e.second;
    return def;
}

void IniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    Section *s = find(section);
    if (!s) {
        sections_.append(Section{section, {}});
        s = &sections_.last();
    }
    for (auto &e : s->entries)
        if (e.first.compare(key, Qt::CaseInsensitive) == 0) {
            e.second = value;
            return;
        }
    s->entries.append({key, value});
}

void IniFile::removeSection(const QString &section)
{
    for (int i = 0; i < sections_.size(); ++i)
        if (sections_[i].name.compare(section, Qt::CaseInsensitive) == 0) {
            sections_.removeAt(i);
            return;
        }
}

/*
 * Keeps the main window's place and the page splitters' sizes in the [layout] section of
 * lexorin.ini. The constructor reads the section once. keep() applies stored sizes to a splitter
 * and notes its later moves in memory. save() writes the window state and every noted splitter
 * back with one file save. Splitter keys are lower-cased both when read and when kept, so their
 * case in the file does not matter.
 */
#include "app/windowlayout.h"
#include "util/inifile.h"
#include "util/mylib.h"

#include <QSplitter>
#include <QWidget>

namespace {

const QString kSection = QStringLiteral("layout");

QString iniPath()
{
    return Tmylib::getpath() + QStringLiteral("lexorin.ini");
}

// Comma-separated whole numbers; empty when any part is not one or the count is not `count`.
QList<int> numbers(const QString &text, int count)
{
    QList<int> r;
    const QStringList parts = text.split(QLatin1Char(','));
    // Empty text splits into one empty part, which fails toInt. Parts are trimmed, so " 10, 20"
    // with count 2 gives 10 and 20.
    if (parts.size() != count)
        return {};
    for (const QString &p : parts) {
        bool ok = false;
        const int n = p.trimmed().toInt(&ok);
        if (!ok)
            return {};
        r << n;
    }
    return r;
}

QString joined(const QList<int> &values)
{
    QStringList parts;
    for (int v : values)
        parts << QString::number(v);
    return parts.join(QLatin1Char(','));
}

} // namespace

WindowLayout::WindowLayout(QObject *parent) : QObject(parent)
{
    IniFile ini(iniPath());
    // Anything other than exactly four numbers leaves geometry_ invalid, so windowGeometry then
    // gives no place.
    const QList<int> g = numbers(ini.value(kSection, QStringLiteral("window")), 4);
    if (!g.isEmpty())
        geometry_ = QRect(g[0], g[1], g[2], g[3]);
    // Any value but "0", a missing key included, means maximised.
    maximized_ = ini.value(kSection, QStringLiteral("maximized"), QStringLiteral("1")) != QLatin1String("0");
    // Every other key is a splitter. Only two-part entries with both parts above zero are kept, so
    // "0,700" or "1,2,3" is dropped.
    for (const QString &key : ini.keys(kSection)) {
        const QString k = key.toLower();
        if (k == QLatin1String("window") || k == QLatin1String("maximized"))
            continue;
        const QList<int> sizes = numbers(ini.value(kSection, key), 2);
        if (!sizes.isEmpty() && sizes[0] > 0 && sizes[1] > 0)
            splitters_.insert(k, sizes);
    }
}

void WindowLayout::keep(QSplitter *splitter, const QString &key)
{
    const QString k = key.toLower();
    const QList<int> stored = splitters_.value(k);
    // Stored sizes are applied only when their count matches the splitter's parts.
    if (stored.size() == splitter->count())
        splitter->setSizes(stored);
    // Only moves made by the user are noted. Stored entries for keys never passed to keep() stay
    // in the hash and are written back unchanged.
    connect(splitter, &QSplitter::splitterMoved, this, [this, splitter, k] { splitters_.insert(k, splitter->sizes()); });
}

QRect WindowLayout::windowGeometry(const QRect &available) const
{
    // A stored place smaller than 200×150 is treated as none.
    if (!geometry_.isValid() || geometry_.width() < 200 || geometry_.height() < 150)
        return QRect();
    // At least a good part of the title must lie on the screen, or the window could not be moved.
    const QRect shown = geometry_.intersected(available);
    // For example, 1800,100,800,600 on a 1920×1080 screen shows 120×600 and is kept; at x = 1850
    // only 70 pixels show, so it is dropped.
    if (shown.width() < 100 || shown.height() < 50)
        return QRect();
    return geometry_;
}

bool WindowLayout::save(const QWidget *window)
{
    maximized_ = window->isMaximized();
    // A maximised or full-screen window's normal geometry is stored, so the next start knows its
    // unmaximised place.
    geometry_ = window->isMaximized() || window->isFullScreen() ? window->normalGeometry() : window->geometry();
    IniFile ini(iniPath());
    // An invalid place is not written, and the place already in the file stays.
    if (geometry_.isValid())
        ini.setValue(kSection, QStringLiteral("window"),
                     joined({geometry_.x(), geometry_.y(), geometry_.width(), geometry_.height()}));
    ini.setValue(kSection, QStringLiteral("maximized"), maximized_ ? QStringLiteral("1") : QStringLiteral("0"));
    for (auto it = splitters_.cbegin(); it != splitters_.cend(); ++it)
        ini.setValue(kSection, it.key(), joined(it.value()));
    return ini.save();
}

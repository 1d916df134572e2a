// Draws the program's pictures (toolbar icons, splash artwork, window icon) into a folder.
// The build runs it; nothing here is read at run time except the PNG files it writes.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

// Shared palette for the icons, the splash and the window icon, so all of them use the same
// sapphire tones.
const QColor sapphire(0x0F, 0x52, 0xBA);
const QColor deep(0x08, 0x25, 0x67);
const QColor light(0x6F, 0x9C, 0xF0);
const QColor pale(0xE6, 0xEE, 0xFA);

// A new QImage holds undefined pixels, so the transparent fill is what keeps every pixel outside
// the drawn shapes see-through in the saved PNG.
QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// Call this on each painter before drawing; at 24×24 pixels, edges without antialiasing would show
// steps.
void prepare(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
}

// The pixel size fixes the glyph height in image pixels, independent of screen DPI. If the family
// is not installed, Qt picks a substitute.
QFont font(const QString &family, int pixels, bool bold = false, bool italic = false)
{
    QFont f(family);
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

// A round badge with a sapphire gradient, the base of several icons.
void badge(QPainter &p, const QColor &top, const QColor &bottom)
{
    // The gradient runs from y 1 to 23, the full height of the circle (1.5 to 22.5). A 1‑pixel pen
    // centred at 1.5 covers pixels 1 to 2 exactly. The outline is the bottom colour made 30%
    // darker.
    QLinearGradient g(0, 1, 0, 23);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(QPen(bottom.darker(130), 1));
    p.setBrush(g);
    p.drawEllipse(QRectF(1.5, 1.5, 21, 21));
}

QImage iconBook()
{
    QImage img = canvas(24, 24);
    QPainter p(&img);
    prepare(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF4, 0xF1, 0xE6));
    // The page is drawn first and the cover over it, shifted up and left, so the page shows only
    // along the right and bottom edges (cover ends at x 18.5, page at 21).
    p.drawRoundedRect(QRectF(5, 3.5, 16, 18), 1.5, 1.5);
    QLinearGradient g(3, 0, 19, 0);
    g.setColorAt(0, deep);
    g.setColorAt(1, sapphire);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(3, 2, 15.5, 18.5), 2, 2);
    p.setBrush(light);
    // A light strip near the cover's left edge.
    p.drawRect(QRectF(5, 2, 1.5, 18.5));
    p.setPen(Qt::white);
    p.setFont(font(QStringLiteral("DejaVu Serif"), 15, true, true));
    // The letter is centred in the area right of the strip, not on the whole cover.
    p.drawText(QRectF(6, 2, 12, 18), Qt::AlignCenter, QStringLiteral("f"));
    return img;
}

QImage iconUser()
{
    QImage img = canvas(24, 24);
    QPainter p(&img);
    prepare(p);
    QLinearGradient g(0, 2, 0, 22);
    g.setColorAt(0, light);
    g.setColorAt(1, sapphire);
    p.setPen(QPen(deep, 1));
    p.setBrush(g);
    p.drawEllipse(QRectF(5, 2, 9, 9));
    QPainterPath body;
    body.moveTo(1.5, 21.5);
    // closeSubpath adds the straight base from (17.5, 21.5) back to (1.5, 21.5), giving a filled
    // half-dome for the shoulders.
    body.cubicTo(1.5, 13, 17.5, 13, 17.5, 21.5);
    body.closeSubpath();
    p.drawPath(body);
    p.setPen(QPen(QColor(0xC8, 0x6A, 0x00), 1));
    p.setBrush(QColor(0xFF, 0xB3, 0x2E));
    // The orange card is painted last, so it overlaps the figure's lower right.
    p.drawRoundedRect(QRectF(13, 11, 10, 11), 2, 2);
    p.setPen(deep);
    p.setFont(font(QStringLiteral("DejaVu Serif"), 10, true, true));
    p.drawText(QRectF(13, 11, 10, 11), Qt::AlignCenter, QStringLiteral("f"));
    return img;
}

QImage iconCodeLib()
{
    QImage img = canvas(24, 24);
    QPainter p(&img);
    prepare(p);
    QLinearGradient g(0, 4, 0, 22);
    g.setColorAt(0, QColor(0xFF, 0xD8, 0x6B));
    g.setColorAt(1, QColor(0xE8, 0xA3, 0x17));
    p.setPen(QPen(QColor(0xB0, 0x78, 0x00), 1));
    p.setBrush(g);
    QPainterPath folder;
    // The outline traces the tab: flat to x 9, a slope down to (11, 7), then the body of the
    // folder.
    folder.moveTo(1.5, 5);
    folder.lineTo(9, 5);
    folder.lineTo(11, 7);
    folder.lineTo(22.5, 7);
    folder.lineTo(22.5, 21.5);
    folder.lineTo(1.5, 21.5);
    folder.closeSubpath();
    p.drawPath(folder);
    // Round caps and joins soften the two angle brackets and the slash drawn with this pen.
    p.setPen(QPen(deep, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(8, 11), QPointF(5, 14.5), QPointF(8, 18)}));
    p.drawPolyline(QPolygonF({QPointF(16, 11), QPointF(19, 14.5), QPointF(16, 18)}));
    p.drawLine(QPointF(13.2, 10.5), QPointF(10.8, 18.5));
    return img;
}

QImage iconLetter(const QString &letter, const QColor &top, const QColor &bottom)
{
    QImage img = canvas(24, 24);
    QPainter p(&img);
    prepare(p);
    badge(p, top, bottom);
    p.setPen(Qt::white);
    p.setFont(font(QStringLiteral("DejaVu Sans"), 15, true));
    // Uses the same rectangle as the badge's circle, so the letter is centred on it.
    p.drawText(QRectF(1.5, 1.5, 21, 21), Qt::AlignCenter, letter);
    return img;
}

QImage iconUpgrade()
{
    QImage img = canvas(24, 24);
    QPainter p(&img);
    prepare(p);
    badge(p, QColor(0x5C, 0xC8, 0x6B), QColor(0x1E, 0x7B, 0x34));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The arrow's tip is at (12, 5), its shoulders at y 12, and its shaft between x 9.5 and 14.5.
    p.drawPolygon(QPolygonF({QPointF(12, 5), QPointF(18.5, 12), QPointF(14.5, 12), QPointF(14.5, 18.5),
                             QPointF(9.5, 18.5), QPointF(9.5, 12), QPointF(5.5, 12)}));
    return img;
}

// The product artwork: the splash window shows it, the about window stretches it.
QImage splash()
{
    const int w = 473, h = 284;
    // No transparent fill is needed here, because the first fillRect covers every pixel.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    prepare(p);
    QLinearGradient bg(0, 0, w, h);
    bg.setColorAt(0, deep);
    bg.setColorAt(0.55, sapphire);
    bg.setColorAt(1, QColor(0x3A, 0x7B, 0xD5));
    p.fillRect(img.rect(), bg);
    // Centred at (378.4, 42.6) with radius 260. Its alpha fades from 70 to 0, lightening the upper
    // right over the base gradient.
    QRadialGradient glow(QPointF(w * 0.8, h * 0.15), 260);
    glow.setColorAt(0, QColor(255, 255, 255, 70));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(img.rect(), glow);

    // Faint lines of code in the background.
    p.setFont(font(QStringLiteral("DejaVu Sans Mono"), 11));
    p.setPen(QColor(255, 255, 255, 38));
    const char *const lines[] = {
        "function StrToIntDef(const S: string; Default: Integer): Integer;",
        "procedure ShowMessage(const Msg: string);",
        "size_t strlen(const char *s);",
        "public static int parseInt(String s)",
        "function FormatDateTime(const Format: string; DateTime: TDateTime): string;",
        "int printf(const char *format, ...);",
        "function Copy(S: string; Index, Count: Integer): string;",
        "string str_replace(mixed $search, mixed $replace, mixed $subject)",
        "Function Mid(String, Start, [Length])",
        "function Pos(Substr: string; S: string): Integer;",
        "void *memcpy(void *dest, const void *src, size_t n);",
        "function Trim(const S: string): string;",
        "String.format(String format, Object... args)",
        "procedure Delete(var S: string; Index, Count: Integer);",
        "int strcmp(const char *s1, const char *s2);",
        "function IntToStr(Value: Integer): string;",
        "array explode(string $delimiter, string $string)",
        "function UpperCase(const S: string): string;",
        "Function InStr([Start,] String1, String2)",
        "char *strncpy(char *dest, const char *src, size_t n);",
    };
    int y = 14;
    int x = -20;
    for (const char *line : lines) {
        p.drawText(x, y, QString::fromLatin1(line));
        y += 14;
        // x + 37 stays below 90 here, so the modulo leaves it unchanged. Each line therefore
        // starts 3 pixels further left: −20, −23, −26, and so on to −77.
        x = (x + 37) % 90 - 40;
    }

    // The mark: a rounded tile with a function sign.
    QRectF tile(36, 58, 96, 96);
    QLinearGradient tg(tile.topLeft(), tile.bottomRight());
    tg.setColorAt(0, QColor(0xFF, 0xFF, 0xFF, 235));
    tg.setColorAt(1, pale);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    // The shadow is the same tile offset by (3, 4) in 60-alpha black, painted before the tile so
    // only its edge shows.
    p.drawRoundedRect(tile.translated(3, 4), 18, 18);
    p.setBrush(tg);
    p.drawRoundedRect(tile, 18, 18);
    p.setPen(sapphire);
    p.setFont(font(QStringLiteral("DejaVu Serif"), 78, true, true));
    // Growing the rectangle 4 pixels left and 6 up moves its centre, and so the glyph, by (−2,
    // −3).
    p.drawText(tile.adjusted(-4, -6, 0, 0), Qt::AlignCenter, QStringLiteral("f"));
    p.setPen(QColor(0xE8, 0xA3, 0x17));
    p.setFont(font(QStringLiteral("DejaVu Sans Mono"), 22, true));
    // Places "()" in the tile's lower right, 8 pixels in from the right and 4 up from the bottom.
    p.drawText(tile.adjusted(0, 0, -8, -4), Qt::AlignRight | Qt::AlignBottom, QStringLiteral("()"));

    p.setPen(Qt::white);
    p.setFont(font(QStringLiteral("DejaVu Sans"), 50, true));
    // The text column starts at x 152, 20 pixels right of the tile's edge at 132.
    p.drawText(QRectF(152, 58, 310, 62), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Lexorin"));
    p.setFont(font(QStringLiteral("WenQuanYi Micro Hei"), 21));
    p.drawText(QRectF(156, 118, 310, 32), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("程序员函数参考词典"));
    p.setPen(QColor(0xFF, 0xD8, 0x6B));
    p.setFont(font(QStringLiteral("DejaVu Sans"), 15, true));
    p.drawText(QRectF(156, 150, 310, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("V5.0"));

    // A darkened band over the bottom 44 pixels; the tagline below is vertically centred in it.
    p.fillRect(QRectF(0, h - 44, w, 44), QColor(0, 0, 0, 70));
    p.setPen(QColor(255, 255, 255, 220));
    p.setFont(font(QStringLiteral("WenQuanYi Micro Hei"), 13));
    p.drawText(QRectF(20, h - 44, w - 40, 44), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Delphi · VC · Java · PHP · VB 函数库，随查随用"));
    return img;
}

QImage appIcon()
{
    QImage img = canvas(64, 64);
    QPainter p(&img);
    prepare(p);
    QLinearGradient g(0, 0, 64, 64);
    g.setColorAt(0, light);
    g.setColorAt(1, deep);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    p.setPen(Qt::white);
    p.setFont(font(QStringLiteral("DejaVu Serif"), 50, true, true));
    // The rectangle is raised 2 pixels and 4 narrower than the canvas, so the glyph centres at
    // (30, 30), slightly up and left of the tile's centre.
    p.drawText(QRectF(0, -2, 60, 64), Qt::AlignCenter, QStringLiteral("f"));
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    // Without a display, the offscreen platform still lets QPainter render text. A value already
    // set in the environment is left untouched.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Created before the argument check because font and text rendering need a QGuiApplication.
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: lexorin-art OUTDIR\n");
        // Exit code 2 marks wrong usage; 1 marks a failed write.
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    // Creates the folder and any missing parents. The result is not checked; a failure surfaces
    // when the first save fails.
    out.mkpath(QStringLiteral("."));
    // Every picture is rendered here, in the array's initialiser, before any file is written.
    const struct {
        const char *name;
        QImage image;
    } pictures[] = {
        {"tb00.png", iconBook()},
        {"tb01.png", iconUpgrade()},
        {"tb02.png", iconLetter(QStringLiteral("i"), light, sapphire)},
        {"tb11.png", iconLetter(QStringLiteral("?"), QColor(0xFF, 0xB3, 0x2E), QColor(0xC8, 0x6A, 0x00))},
        {"tb18.png", iconUser()},
        {"tb31.png", iconCodeLib()},
        {"splash.png", splash()},
        {"lexorin.png", appIcon()},
    };
    for (const auto &pic : pictures) {
        const QString path = out.filePath(QString::fromLatin1(pic.name));
        // The PNG format is chosen from the file extension. The first failure ends the run, and
        // files already written stay in place.
        if (!pic.image.save(path)) {
            std::fprintf(stderr, "lexorin-art: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}

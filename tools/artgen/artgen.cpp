// Draws the client's pictures: the sign-in background, the default live cover and the small icons.
// Usage: artgen <resources folder>   (writes login.png, defaultcover.png and icons/*.png)

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <cmath>
#include <functional>

namespace
{

// main refuses to run unless this family is installed, so every picture's text is drawn in this
// font and not in a fallback.
const QString kFontFamily = QStringLiteral("WenQuanYi Micro Hei");

// Where the sign-in dialog lays its transparent widgets over the background.
const QRect kUserBox(320, 278, 216, 40);
// The fields are 54 px apart. The button starts at kFieldLeft and is 240 px wide, so its centre
// also sets the horizontal centre of the brand badge.
const QRect kPasswordBox(320, 332, 216, 40);
const QRect kLoginButton(290, 387, 240, 40);
// The framed field starts left of the line edit so an icon fits in front of the typed text.
const int kFieldLeft = 290;

// Toolbar icons use white/grey; list and student-row icons use the accent blue or a lighter grey;
// muted red marks a switched-off speaker or microphone.
const QColor kToolbarOn(0xff, 0xff, 0xff);
const QColor kToolbarOff(0xa8, 0xa9, 0xae);
const QColor kAccent(0x00, 0x97, 0xf7);
const QColor kMutedRed(0xf0, 0x5a, 0x5a);
const QColor kRowOff(0xb3, 0xb3, 0xb3);

// Sizes are in pixels so text keeps the same size on any screen density; hinting is off so glyph
// shapes are not snapped to pixels.
QFont Font(int pixelSize, bool bold = false)
{
    QFont font(kFontFamily);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// A new QImage's pixels are not initialised, so it is filled with transparent before drawing.
QImage NewImage(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Small icons are drawn four times larger and scaled down, which keeps thin strokes even.
QImage DrawIcon(int size, const std::function<void(QPainter &, double)> &draw)
{
    // The painter is scaled by 4, so `draw` works in icon units: a 25 px icon is painted on
    // 100×100 pixels with coordinates from 0 to 25. The painter lives in the inner block so
    // painting ends before the image is scaled down.
    const int scale = 4;
    QImage big = NewImage(size * scale, size * scale);
    {
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        draw(p, size);
    }
    return big.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Round caps and joins keep line ends and corners soft after scaling down.
QPen Stroke(const QColor &color, double width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Draws a diagonal slash from the upper left to the lower right, across the whole icon.
void DrawSlash(QPainter &p, double s, const QColor &color, const QColor &gap)
{
    // A gap-coloured halo under the slash keeps it readable where it crosses the glyph.
    p.setBrush(Qt::NoBrush);
    // CompositionMode_Clear makes every pixel under the wide stroke transparent whatever the pen
    // colour. `gap` is only tested for validity, so the band is cut out, not painted in gap's
    // colour. The band is 0.2·s wide against 0.09·s for the slash.
    if (gap.isValid()) {
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(Stroke(Qt::black, s * 0.2));
        p.drawLine(QPointF(s * 0.18, s * 0.14), QPointF(s * 0.84, s * 0.86));
        // Normal blending is restored so the slash and any later drawing cover the image instead
        // of erasing it.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    p.setPen(Stroke(color, s * 0.09));
    p.drawLine(QPointF(s * 0.18, s * 0.14), QPointF(s * 0.84, s * 0.86));
}

// --- speaker -------------------------------------------------------------------------------

void DrawSpeakerBody(QPainter &p, double s, const QColor &color)
{
    // A box joined to a flared cone, closed and filled, all left of x = 0.48·s so the waves or the
    // cross fit on the right.
    QPainterPath body;
    body.moveTo(s * 0.10, s * 0.38);
    body.lineTo(s * 0.26, s * 0.38);
    body.lineTo(s * 0.48, s * 0.18);
    body.lineTo(s * 0.48, s * 0.82);
    body.lineTo(s * 0.26, s * 0.62);
    body.lineTo(s * 0.10, s * 0.62);
    body.closeSubpath();
    p.setPen(Stroke(color, s * 0.04));
    p.setBrush(color);
    p.drawPath(body);
}

QImage Speaker(bool on)
{
    return DrawIcon(25, [on](QPainter &p, double s) {
        const QColor color = on ? kToolbarOn : kToolbarOff;
        DrawSpeakerBody(p, s, color);
        p.setBrush(Qt::NoBrush);
        if (on) {
            p.setPen(Stroke(color, s * 0.075));
            // Qt arc angles are in 1/16 degree: start -50° with span 100° draws a wave symmetric
            // about the horizontal, opening to the right. The second, larger rect gives the outer
            // wave.
            p.drawArc(QRectF(s * 0.36, s * 0.33, s * 0.30, s * 0.34), -50 * 16, 100 * 16);
            p.drawArc(QRectF(s * 0.30, s * 0.20, s * 0.54, s * 0.60), -50 * 16, 100 * 16);
        } else {
            p.setPen(Stroke(kMutedRed, s * 0.085));
            p.drawLine(QPointF(s * 0.62, s * 0.38), QPointF(s * 0.86, s * 0.62));
            p.drawLine(QPointF(s * 0.86, s * 0.38), QPointF(s * 0.62, s * 0.62));
        }
    });
}

// --- microphone ----------------------------------------------------------------------------

void DrawMicrophone(QPainter &p, double s, const QColor &color, bool filled)
{
    // The corner radius is half the 0.28·s width, so the capsule has fully round ends.
    const QRectF capsule(s * 0.36, s * 0.08, s * 0.28, s * 0.50);
    p.setPen(Stroke(color, s * 0.075));
    // Only the "on" microphone is filled; "off" shows an outline.
    p.setBrush(filled ? QBrush(color) : QBrush(Qt::NoBrush));
    p.drawRoundedRect(capsule, s * 0.14, s * 0.14);
    p.setBrush(Qt::NoBrush);
    // The holder: a U under the capsule, a stem and a foot.
    p.drawArc(QRectF(s * 0.24, s * 0.22, s * 0.52, s * 0.50), 200 * 16, 140 * 16);
    // Stem from the bottom of the U down to the foot line at 0.88·s.
    p.drawLine(QPointF(s * 0.50, s * 0.72), QPointF(s * 0.50, s * 0.88));
    p.drawLine(QPointF(s * 0.34, s * 0.88), QPointF(s * 0.66, s * 0.88));
}

// Toolbar version: white when on; grey with a red slash when off.
QImage ToolbarMicrophone(bool on)
{
    return DrawIcon(25, [on](QPainter &p, double s) {
        DrawMicrophone(p, s, on ? kToolbarOn : kToolbarOff, on);
        if (!on)
            DrawSlash(p, s, kMutedRed, Qt::black);
    });
}

// Student-row version: blue when on; grey with a slash of the same grey when off.
QImage RowMicrophone(bool on)
{
    return DrawIcon(25, [on](QPainter &p, double s) {
        DrawMicrophone(p, s, on ? kAccent : kRowOff, on);
        if (!on)
            DrawSlash(p, s, kRowOff, Qt::black);
    });
}

// --- clocks, triangle, list icons ------------------------------------------------------------

void DrawClock(QPainter &p, double s, const QColor &color, double stroke)
{
    // The margin keeps the whole stroke inside the image. With s = 25 and stroke 2, m = 1 + 1.5 =
    // 2.5, so the circle is 20 units wide. Both hands start at the centre: one points straight up,
    // the other toward the lower right.
    p.setPen(Stroke(color, stroke));
    p.setBrush(Qt::NoBrush);
    const double m = stroke / 2 + s * 0.06;
    p.drawEllipse(QRectF(m, m, s - 2 * m, s - 2 * m));
    const QPointF c(s / 2, s / 2);
    p.drawLine(c, QPointF(s / 2, s * 0.26));
    p.drawLine(c, QPointF(s * 0.68, s * 0.60));
}

QImage ToolbarClock()
{
    return DrawIcon(25, [](QPainter &p, double s) { DrawClock(p, s, kToolbarOn, s * 0.08); });
}

QImage UpTriangle()
{
    // A small filled triangle pointing up, 10 px square, with no outline.
    return DrawIcon(10, [](QPainter &p, double s) {
        QPainterPath path;
        path.moveTo(s * 0.5, s * 0.22);
        path.lineTo(s * 0.92, s * 0.78);
        path.lineTo(s * 0.08, s * 0.78);
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(kToolbarOn);
        p.drawPath(path);
    });
}

// Size in pixels of the three list icons.
const int kListIcon = 16;

// Both halves start and end at the same spine points (0.5·s), so the pages meet in the middle.
QImage ListClass()
{
    // An open book: the class.
    return DrawIcon(kListIcon, [](QPainter &p, double s) {
        p.setPen(Stroke(kAccent, s * 0.09));
        p.setBrush(Qt::NoBrush);
        QPainterPath left;
        left.moveTo(s * 0.50, s * 0.28);
        left.cubicTo(s * 0.38, s * 0.18, s * 0.22, s * 0.18, s * 0.08, s * 0.24);
        left.lineTo(s * 0.08, s * 0.82);
        left.cubicTo(s * 0.22, s * 0.76, s * 0.38, s * 0.76, s * 0.50, s * 0.86);
        left.closeSubpath();
        QPainterPath right;
        right.moveTo(s * 0.50, s * 0.28);
        right.cubicTo(s * 0.62, s * 0.18, s * 0.78, s * 0.18, s * 0.92, s * 0.24);
        right.lineTo(s * 0.92, s * 0.82);
        right.cubicTo(s * 0.78, s * 0.76, s * 0.62, s * 0.76, s * 0.50, s * 0.86);
        right.closeSubpath();
        p.drawPath(left);
        p.drawPath(right);
    });
}

// A filled head circle above a filled shoulder curve.
QImage ListTeacher()
{
    // A person: the lecturer.
    return DrawIcon(kListIcon, [](QPainter &p, double s) {
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawEllipse(QRectF(s * 0.30, s * 0.06, s * 0.40, s * 0.40));
        QPainterPath shoulders;
        shoulders.moveTo(s * 0.08, s * 0.94);
        shoulders.cubicTo(s * 0.08, s * 0.62, s * 0.30, s * 0.52, s * 0.50, s * 0.52);
        shoulders.cubicTo(s * 0.70, s * 0.52, s * 0.92, s * 0.62, s * 0.92, s * 0.94);
        shoulders.closeSubpath();
        p.drawPath(shoulders);
    });
}

QImage ListTime()
{
    return DrawIcon(kListIcon, [](QPainter &p, double s) { DrawClock(p, s, kAccent, s * 0.09); });
}

// --- the default cover -----------------------------------------------------------------------

QImage DefaultCover()
{
    // The cover is drawn at twice its size and scaled down. It is not pre-filled because the
    // gradient below covers every pixel.
    const int w = 200, h = 112;
    const int scale = 2;
    QImage big(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.scale(scale, scale);

        // The gradient runs diagonally from the top-left corner to the bottom-right corner.
        QLinearGradient sky(0, 0, w, h);
        sky.setColorAt(0, QColor(0xe8, 0xf1, 0xf8));
        sky.setColorAt(1, QColor(0xc9, 0xdc, 0xec));
        p.fillRect(QRectF(0, 0, w, h), sky);

        // Soft hills give the picture some depth without drawing attention.
        p.setPen(Qt::NoPen);
        // The back hill is drawn first, so the darker front hill overlaps it.
        QPainterPath back;
        back.moveTo(0, h * 0.78);
        back.cubicTo(w * 0.25, h * 0.58, w * 0.55, h * 0.92, w, h * 0.66);
        back.lineTo(w, h);
        back.lineTo(0, h);
        back.closeSubpath();
        p.setBrush(QColor(0xb4, 0xcd, 0xe2));
        p.drawPath(back);
        QPainterPath front;
        front.moveTo(0, h * 0.90);
        front.cubicTo(w * 0.35, h * 0.76, w * 0.70, h * 1.02, w, h * 0.84);
        front.lineTo(w, h);
        front.lineTo(0, h);
        front.closeSubpath();
        p.setBrush(QColor(0x9c, 0xbd, 0xd8));
        p.drawPath(front);

        // A play badge in the middle: this is a live lesson.
        const QPointF c(w / 2.0, h * 0.42);
        // The triangle is shifted right of the centre (from -0.32·r to +0.52·r) so it looks
        // centred in the circle.
        const double r = 21;
        p.setBrush(QColor(255, 255, 255, 235));
        p.drawEllipse(c, r, r);
        QPainterPath play;
        play.moveTo(c.x() - r * 0.32, c.y() - r * 0.45);
        play.lineTo(c.x() + r * 0.52, c.y());
        play.lineTo(c.x() - r * 0.32, c.y() + r * 0.45);
        play.closeSubpath();
        p.setBrush(kAccent);
        p.drawPath(play);

        // The caption sits in an 18 px band starting at two thirds of the height, below the badge.
        p.setFont(Font(11));
        p.setPen(QColor(0x4a, 0x6f, 0x8f));
        p.drawText(QRectF(0, h * 0.66, w, 18), Qt::AlignCenter, QStringLiteral("Dalvenko 直播课堂"));
    }
    return big.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// --- the sign-in background ----------------------------------------------------------------

void DrawFieldIcon(QPainter &p, const QRectF &area, bool person)
{
    // The 16×16 icon is centred in `area`. save/restore undo the translate, pen and brush so later
    // drawing is unaffected.
    const double s = 16;
    p.save();
    p.translate(area.center() - QPointF(s / 2, s / 2));
    p.setPen(Stroke(QColor(255, 255, 255, 210), 1.6));
    p.setBrush(Qt::NoBrush);
    if (person) {
        p.drawEllipse(QRectF(4.5, 0.8, 7, 7));
        QPainterPath body;
        body.moveTo(1.2, 15.2);
        body.cubicTo(1.2, 11.0, 4.5, 9.4, 8, 9.4);
        body.cubicTo(11.5, 9.4, 14.8, 11.0, 14.8, 15.2);
        p.drawPath(body);
    } else {
        // A padlock: the body, then a half-ellipse shackle whose ends lie at y = 6.7, the vertical
        // centre of its rect. The two short lines carry those ends down to the body's top at y =
        // 7.
        p.drawRoundedRect(QRectF(2, 7, 12, 8.4), 1.6, 1.6);
        p.drawArc(QRectF(4.4, 1.2, 7.2, 11), 0, 180 * 16);
        p.drawLine(QPointF(4.4, 6.7), QPointF(4.4, 7));
        p.drawLine(QPointF(11.6, 6.7), QPointF(11.6, 7));
        // The keyhole is a single point in the body.
        p.drawPoint(QPointF(8, 11.2));
    }
    p.restore();
}

void DrawField(QPainter &p, const QRect &lineEdit, bool person)
{
    // The frame runs from kFieldLeft to the line edit's right edge. The 0.5 offsets put the 1 px
    // border on pixel centres so it stays sharp. For kUserBox, right() is 535, so the width is 536
    // − 290 − 1 = 245.
    const QRectF field(kFieldLeft + 0.5, lineEdit.top() + 0.5, lineEdit.right() + 1 - kFieldLeft - 1,
                       lineEdit.height() - 1);
    p.setPen(QPen(QColor(255, 255, 255, 110), 1));
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawRoundedRect(field, 4, 4);
    // The icon gets the strip left of the line edit: 320 − 290 = 30 px wide.
    const QRectF iconArea(kFieldLeft, lineEdit.top(), lineEdit.left() - kFieldLeft, lineEdit.height());
    DrawFieldIcon(p, iconArea, person);
    // A thin divider between the icon and the text.
    p.setPen(QPen(QColor(255, 255, 255, 60), 1));
    // For kUserBox the divider runs at x = 316.5 from y 288 to 308, leaving 10 px of room above
    // and 9 px below.
    p.drawLine(QPointF(lineEdit.left() - 3.5, lineEdit.top() + 10),
               QPointF(lineEdit.left() - 3.5, lineEdit.bottom() - 9));
}

QImage LoginBackground()
{
    // The image is not cleared first because the gradient fill covers it entirely.
    const int w = 800, h = 600;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient bg(0, 0, w * 0.4, h);
    bg.setColorAt(0, QColor(0x10, 0x2a, 0x4c));
    bg.setColorAt(1, QColor(0x0b, 0x4f, 0x78));
    p.fillRect(image.rect(), bg);

    // Quiet light circles in the corners.
    p.setPen(Qt::NoPen);
    // Each glow fades from its alpha at the centre to fully transparent at its radius, so the
    // circles have no visible edge.
    const struct {
        QPointF c;
        double r;
        int alpha;
    } glows[] = {{{70, 80}, 220, 40}, {{760, 560}, 260, 46}, {{720, 90}, 120, 22}};
    for (const auto &g : glows) {
        QRadialGradient rg(g.c, g.r);
        rg.setColorAt(0, QColor(0x4f, 0xb3, 0xff, g.alpha));
        rg.setColorAt(1, QColor(0x4f, 0xb3, 0xff, 0));
        p.setBrush(rg);
        p.drawEllipse(g.c, g.r, g.r);
    }

    // The card that holds the form.
    const QRectF card(250, 130, 320, 340);
    p.setBrush(QColor(255, 255, 255, 18));
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

    // Brand: a play badge and the name.
    const double formCentre = kLoginButton.center().x() + 0.5;
    const QPointF badge(formCentre, 178);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawEllipse(badge, 18, 18);
    QPainterPath play;
    play.moveTo(badge.x() - 5.5, badge.y() - 8);
    play.lineTo(badge.x() + 9, badge.y());
    play.lineTo(badge.x() - 5.5, badge.y() + 8);
    play.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(play);

    p.setPen(Qt::white);
    p.setFont(Font(26, true));
    // The title and subtitle are centred across the card's width, below the badge.
    p.drawText(QRectF(card.left(), 200, card.width(), 40), Qt::AlignCenter, QStringLiteral("Dalvenko直播助手"));
    p.setPen(QColor(255, 255, 255, 150));
    p.setFont(Font(13));
    p.drawText(QRectF(card.left(), 238, card.width(), 22), Qt::AlignCenter, QStringLiteral("在线课堂 · 学生端"));

    DrawField(p, kUserBox, true);
    DrawField(p, kPasswordBox, false);

    // A vertical gradient from the button's top row to its bottom row.
    QLinearGradient button(0, kLoginButton.top(), 0, kLoginButton.bottom());
    button.setColorAt(0, QColor(0x1a, 0xa6, 0xff));
    button.setColorAt(1, kAccent);
    p.setPen(Qt::NoPen);
    p.setBrush(button);
    p.drawRoundedRect(QRectF(kLoginButton), 4, 4);
    p.setPen(Qt::white);
    p.setFont(Font(17));
    p.drawText(QRectF(kLoginButton), Qt::AlignCenter, QStringLiteral("登录"));

    p.setPen(QColor(255, 255, 255, 90));
    p.setFont(Font(12));
    p.drawText(QRectF(0, h - 40, w, 20), Qt::AlignCenter, QStringLiteral("© Dalvenko 在线课堂"));
    return image;
}

// Prints the path and pixel size on success; on failure writes to stderr and returns false.
bool Save(const QImage &image, const QString &path)
{
    if (!image.save(path, "PNG")) {
        QTextStream(stderr) << "cannot write " << path << "\n";
        return false;
    }
    QTextStream(stdout) << path << " " << image.width() << "x" << image.height() << "\n";
    return true;
}

} // namespace

// QGuiApplication must exist before fonts or QPainter text are used. Exit codes: 2 for bad
// arguments, 1 for a missing font or any picture that could not be written, 0 otherwise.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: artgen <resources folder>\n";
        return 2;
    }
    if (!QFontDatabase().families().contains(kFontFamily)) {
        QTextStream(stderr) << "font " << kFontFamily << " is missing (fonts-wqy-microhei)\n";
        return 1;
    }
    // mkpath also creates the resources folder itself if needed. Its result is not checked, so a
    // folder that cannot be made shows up as failed saves.
    const QDir out(QString::fromLocal8Bit(argv[1]));
    out.mkpath(QStringLiteral("icons"));

    // Every picture is drawn while this array is built, before any file is written.
    const struct {
        const char *name;
        QImage image;
    } pictures[] = {
        {"login.png", LoginBackground()},
        {"defaultcover.png", DefaultCover()},
        {"icons/list_class.png", ListClass()},
        {"icons/list_teacher.png", ListTeacher()},
        {"icons/list_time.png", ListTime()},
        {"icons/time.png", ToolbarClock()},
        {"icons/up-triangle.png", UpTriangle()},
        {"icons/volume1.png", Speaker(false)},
        {"icons/volume.png", Speaker(true)},
        {"icons/microphone1.png", ToolbarMicrophone(false)},
        {"icons/microphone.png", ToolbarMicrophone(true)},
        {"icons/stu-mic-off.png", RowMicrophone(false)},
        {"icons/stu-mic-on.png", RowMicrophone(true)},
    };
    bool ok = true;
    // Save comes before `&& ok` so it still runs for the remaining pictures after a failure; the
    // other order would stop saving at the first error.
    for (const auto &picture : pictures)
        ok = Save(picture.image, out.filePath(QString::fromLatin1(picture.name))) && ok;
    return ok ? 0 : 1;
}

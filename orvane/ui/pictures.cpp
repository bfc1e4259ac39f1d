/*
 * Draws the main window's banners and 22-pixel icons with QPainter at run time. BannerPicture lays
 * a dark-to-light blue gradient across the pixmap, adds a white sheen that fades out by
 * mid-height, then draws a shadowed caption and a dark bottom rule. ImageListIcon folds any int
 * index onto one of four helper drawings. ApplyMainWindowPictures finds named labels and actions
 * on a form and gives them these pictures, so the form's children must exist before it is called.
 */
#include "ui/pictures.h"

#include <QAction>
#include <QFont>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace orvane {

namespace {

// Banners are drawn wider than any usual screen and shown unscaled at the left of their
// label, so a wider window shows more of the gradient and the caption is never stretched.
constexpr int kBannerWidth = 1920;
// Side of every icon pixmap in pixels; the helpers' hard-coded coordinates assume this size.
constexpr int kIconSize = 22;

void drawRowIcon(QPainter& p)
{
    // A small sheet with text lines.
    QLinearGradient g(0, 0, 0, kIconSize);
    g.setColorAt(0, QColor(250, 252, 255));
    g.setColorAt(1, QColor(200, 220, 245));
    p.setPen(QColor(60, 100, 160));
    p.setBrush(g);
    // Half-pixel coordinates put 1-pixel pen strokes on pixel centres, so antialiasing keeps the
    // outlines sharp.
    p.drawRoundedRect(QRectF(4.5, 2.5, 13, 17), 2, 2);
    p.setPen(QPen(QColor(60, 100, 160), 1.2));
    // Draws three text lines, at y = 7, 11 and 15.
    for (int y = 7; y <= 15; y += 4)
        p.drawLine(QPointF(7, y), QPointF(15, y));
}

void drawFolderIcon(QPainter& p)
{
    QLinearGradient g(0, 4, 0, 19);
    g.setColorAt(0, QColor(255, 230, 140));
    g.setColorAt(1, QColor(225, 170, 40));
    p.setPen(QColor(150, 100, 20));
    p.setBrush(g);
    QPainterPath path;
    path.moveTo(2.5, 5.5);
    path.lineTo(8.5, 5.5);
    path.lineTo(10.5, 7.5);
    path.lineTo(19.5, 7.5);
    path.lineTo(19.5, 18.5);
    path.lineTo(2.5, 18.5);
    path.closeSubpath();
    p.drawPath(path);
}

void drawDiskIcon(QPainter& p)
{
    QLinearGradient g(0, 2, 0, 20);
    g.setColorAt(0, QColor(110, 150, 220));
    g.setColorAt(1, QColor(40, 70, 150));
    p.setPen(QColor(30, 50, 110));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(2.5, 2.5, 17, 17), 2, 2);
    p.setBrush(QColor(240, 240, 240));
    p.drawRect(QRectF(6.5, 2.5, 9, 6));
    p.drawRect(QRectF(5.5, 12.5, 11, 7));
}

void drawWriteIcon(QPainter& p)
{
    // A green arrow pointing down into a tray: values go to the device.
    QLinearGradient g(0, 2, 0, 20);
    g.setColorAt(0, QColor(140, 220, 120));
    g.setColorAt(1, QColor(40, 140, 50));
    p.setPen(QColor(30, 100, 40));
    p.setBrush(g);
    QPainterPath arrow;
    arrow.moveTo(8.5, 2.5);
    arrow.lineTo(13.5, 2.5);
    arrow.lineTo(13.5, 9.5);
    arrow.lineTo(17.5, 9.5);
    arrow.lineTo(11, 16.5);
    arrow.lineTo(4.5, 9.5);
    arrow.lineTo(8.5, 9.5);
    arrow.closeSubpath();
    p.drawPath(arrow);
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.drawLine(QPointF(3, 19.5), QPointF(19, 19.5));
}

} // namespace

QPixmap BannerPicture(int width, int height, const QString& caption)
{
    // Sizes are clamped to at least 1, because a zero or negative size gives a null pixmap that
    // cannot be painted on.
    QPixmap pixmap(qMax(width, 1), qMax(height, 1));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient across(0, 0, pixmap.width(), 0);
    across.setColorAt(0, QColor(30, 70, 140));
    across.setColorAt(0.45, QColor(90, 140, 205));
    across.setColorAt(1, QColor(215, 231, 249));
    p.fillRect(pixmap.rect(), across);
    // A soft light band across the upper half.
    QLinearGradient shine(0, 0, 0, pixmap.height());
    shine.setColorAt(0, QColor(255, 255, 255, 70));
    shine.setColorAt(0.5, QColor(255, 255, 255, 0));
    p.fillRect(pixmap.rect(), shine);

    QFont font;
    // Caption height is two fifths of the banner, clamped to 10..40 px; for example, height 60
    // gives 24 px and height 200 gives 40 px.
    font.setPixelSize(qBound(10, pixmap.height() * 2 / 5, 40));
    font.setBold(true);
    p.setFont(font);
    const QRect textRect(24, 0, pixmap.width() - 24, pixmap.height());
    p.setPen(QColor(0, 0, 0, 110));
    // The shadow is drawn first, offset by (2, 2) in translucent black, so the white caption
    // covers all of it except the offset edge.
    p.drawText(textRect.translated(2, 2), Qt::AlignLeft | Qt::AlignVCenter, caption);
    p.setPen(Qt::white);
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, caption);
    p.setPen(QColor(20, 50, 110));
    // Dark rule along the last pixel row, marking the banner's lower edge.
    p.drawLine(0, pixmap.height() - 1, pixmap.width(), pixmap.height() - 1);
    return pixmap;
}

QIcon ImageListIcon(int index)
{
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // In C++, % keeps the sign, so -1 % 4 is -1; adding 4 and taking % 4 again maps it to 3. Index
    // 5 gives 1, the folder.
    switch (((index % 4) + 4) % 4) {
    case 0: drawRowIcon(p); break;
    case 1: drawFolderIcon(p); break;
    case 2: drawDiskIcon(p); break;
    default: drawWriteIcon(p); break;
    }
    return QIcon(pixmap);
}

void ApplyMainWindowPictures(QWidget* form)
{
    if (!form)
        return;
    const struct {
        const char* label;
        const char* caption;
    } banners[] = {
        {"Image1", "DTU 通信参数设置"},
        {"Image2", "DTU 透明传输测试"},
        {"Image3", "DTU 接口参数设置"},
    };
    for (const auto& banner : banners) {
        if (auto* label = form->findChild<QLabel*>(QString::fromLatin1(banner.label))) {
            // A limited maximum height is taken as the banner height because the label's current
            // height may not be final before layout; otherwise the current height is used.
            const int height =
                label->maximumHeight() < QWIDGETSIZE_MAX ? label->maximumHeight() : label->height();
            label->setPixmap(
                BannerPicture(kBannerWidth, height, QString::fromUtf8(banner.caption)));
        }
    }
    const struct {
        const char* action;
        int icon;
    } icons[] = {{"N5", 1}, {"ba1", 2}, {"N4", 3}};
    for (const auto& item : icons) {
        if (auto* action = form->findChild<QAction*>(QString::fromLatin1(item.action)))
            action->setIcon(ImageListIcon(item.icon));
    }
}

} // namespace orvane

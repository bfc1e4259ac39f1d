#pragma once
// Pictures of Orvane's main window, drawn in code so that no image file is needed: the
// banners above the tabs, the icons of the 22-pixel image list (menu items, list rows).

#include <QIcon>
#include <QPixmap>
#include <QString>

class QWidget;

namespace orvane {

// A banner of the given size: a blue gradient with the caption at its left.
QPixmap BannerPicture(int width, int height, const QString& caption);

// Icon number `index` of the image list; index 0 is the picture of every parameter row.
// Any index gives an icon (indexes beyond the drawn ones repeat them).
QIcon ImageListIcon(int index);

// Puts the banners on Image1, Image2 and Image3 and the icons on the items of the "文件操作"
// submenu of a window built from Unit1.ui. Controls that are not found are skipped. The
// top-level menu bar items keep their plain captions: a menu bar shows an icon instead of
// the caption, not beside it.
void ApplyMainWindowPictures(QWidget* form);

} // namespace orvane

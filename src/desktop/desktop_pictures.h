#pragma once
// The drop window's and the popup menu's pictures, from the program's resources.
#include <QPixmap>
#include <memory>

namespace zev {
class ImageList;
}

namespace zev::desktop {

// The empty and the full bin, 48 x 48.
QPixmap emptyBinPicture();
QPixmap fullBinPicture();
// The menu's image list: 16 x 16 pictures counted from 0 to 52; the menu uses 46 to
// 52 and the side bar 44, the others are blank.
std::unique_ptr<ImageList> icons16();

}  // namespace zev::desktop

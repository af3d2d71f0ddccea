// The window icon: every size the build renders from the drawn icon is compiled into the program.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "app/ProgramIcon.h"

namespace {

TEST(ProgramIcon, HoldsTheDrawnIconInEveryRenderedSize) {
    const QIcon icon = ProgramIcon();
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(size, size));
        // Transparent outside the rounded tile, the tile's blue near its top middle.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
        const QColor tile = image.pixelColor(size / 2, size / 8);
        EXPECT_GT(tile.blue(), tile.red() + 40);
    }
}

}  // namespace

/*
 * Round-trips a dialog's folder and size through a file on disk, then feeds the reader
 * hand-written text to pin down what it accepts. Text that is not a JSON object yields no place at
 * all, while a bad folder or size is dropped and the other is still returned.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "settings/core/DialogPlace.h"
#include "support/Fixtures.h"

using namespace quillon::settings;

namespace {

// Opening with WriteOnly truncates, so each case replaces the text of the one before. The file
// closes, and so flushes, on return, before the caller reads it.
void writeBytes(const fixtures::fs::path& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path.string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

TEST(DialogPlace, ComesBackAsWrittenWhateverTheFolderIsCalled) {
    fixtures::TempDir dir;
    const QString path = QString::fromStdString((dir / kOpenDialogPlaceFile).string());
    EXPECT_FALSE(readDialogPlace(path).has_value());  // never written
    for (const QString& folder :
         {QStringLiteral("/home/u/Music"), QString::fromUtf8("/m/\"quoted\"\n\\ line äöü 音楽"),
          QString()}) {
        // All rounds share one path, so a write must also replace an earlier place. The last
        // folder is empty, yet still reads back as a place.
        ASSERT_TRUE(writeDialogPlace(path, {folder, QSize(733, 512)}));
        const auto place = readDialogPlace(path);
        ASSERT_TRUE(place.has_value());
        EXPECT_EQ(place->folder, folder);
        EXPECT_EQ(place->size, QSize(733, 512));
    }
    ASSERT_TRUE(writeDialogPlace(path, {QStringLiteral("/m"), QSize()}));
    EXPECT_FALSE(readDialogPlace(path)->size.isValid());
    // The parent folder "no" does not exist, so the write must report failure.
    EXPECT_FALSE(writeDialogPlace(QString::fromStdString((dir / "no" / "x.json").string()), {}));
}

TEST(DialogPlace, WhatMakesNoSenseIsLeftOut) {
    fixtures::TempDir dir;
    const auto file = dir / "place.json";
    const QString path = QString::fromStdString(file.string());
    // Width and height stand or fall together: -5 by 500 gives the invalid QSize(), not half a
    // size.
    const struct {
        QByteArray text;
        bool read;
        const char* folder;
        QSize size;
    } cases[] = {
        {"", false, "", {}},
        {"not json", false, "", {}},
        {"[1, 2]", false, "", {}},
        {R"({"folder": "relative/dir", "width": 700, "height": 500})", true, "", {700, 500}},
        {R"({"folder": "/m", "width": -5, "height": 500})", true, "/m", {}},
        {R"({"folder": "/m", "width": 700, "height": 1e12})", true, "/m", {}},
        {R"({"folder": "/m", "width": "700", "height": 500})", true, "/m", {}},
        {R"({"folder": 7, "width": 700, "height": 500})", true, "", {700, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        writeBytes(file, c.text);
        const auto place = readDialogPlace(path);
        ASSERT_EQ(place.has_value(), c.read);
        if (place) {
            EXPECT_EQ(place->folder, QString::fromUtf8(c.folder));
            EXPECT_EQ(place->size, c.size);
        }
    }
}

// Saved practice loops: kept across restarts, found again for a file that moved.
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <fstream>

#include "session/SavedLoops.h"
#include "support/Fixtures.h"

using quillon::session::SavedLoop;
using quillon::session::SavedLoops;
namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) {
    return QFile::decodeName(QByteArray::fromStdString(p.string()));
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(SavedLoops, SurviveARestartAndFollowAMovedFile) {
    fixtures::TempDir dir;
    const fs::path song = dir / "song.mp3";
    writeFile(song, std::string(1000, 'x'));
    const QList<SavedLoop> loops = {{"Solo", 61.5, 68.25, 60, -2, 15},
                                    {"Bridge", 90.0, 97.0, 75, 0, 0}};
    {
        SavedLoops store(q(dir / "loops.json"));
        EXPECT_FALSE(store.load());  // no file yet
        EXPECT_TRUE(store.loopsOf(q(song)).isEmpty());
        ASSERT_TRUE(store.setLoops(q(song), loops));
    }
    // A new start reads them back.
    SavedLoops restarted(q(dir / "loops.json"));
    ASSERT_TRUE(restarted.load());
    EXPECT_EQ(restarted.loopsOf(q(song)), loops);

    // Renamed (size and time kept): found by size and time, and kept under the new name.
    const fs::path moved = dir / "renamed.mp3";
    fs::rename(song, moved);
    EXPECT_EQ(restarted.loopsOf(q(moved)), loops);
    SavedLoops again(q(dir / "loops.json"));
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.loopsOf(q(moved)), loops);

    // A copy beside a file that is still there, or a file of another size, finds nothing.
    fs::copy_file(moved, dir / "copy.mp3");
    fs::last_write_time(dir / "copy.mp3", fs::last_write_time(moved));
    EXPECT_TRUE(again.loopsOf(q(dir / "copy.mp3")).isEmpty());
    writeFile(dir / "other.mp3", std::string(999, 'x'));
    fs::last_write_time(dir / "other.mp3", fs::last_write_time(moved));
    fs::remove(moved);
    EXPECT_TRUE(again.loopsOf(q(dir / "other.mp3")).isEmpty());

    // All loops deleted: the file's entry goes.
    ASSERT_TRUE(again.setLoops(q(moved), {}));
    SavedLoops last(q(dir / "loops.json"));
    ASSERT_TRUE(last.load());
    EXPECT_TRUE(last.loopsOf(q(moved)).isEmpty());
}

TEST(SavedLoops, DamagedEntriesCostOnlyThemselves) {
    fixtures::TempDir dir;
    writeFile(dir / "loops.json", R"({"files": [
        {"path": "/a.mp3", "size": 1, "mtime": 2, "loops": [
            {"name": "good", "start": 1, "end": 2, "tempo": 10, "key": 40, "cents": -90},
            {"name": "reversed", "start": 3, "end": 2},
            "not a loop"]},
        {"loops": [{"name": "no path", "start": 1, "end": 2}]},
        42]})");
    SavedLoops store(q(dir / "loops.json"));
    ASSERT_TRUE(store.load());
    const QList<SavedLoop> loops = store.loopsOf(QStringLiteral("/a.mp3"));
    ASSERT_EQ(loops.size(), 1);
    EXPECT_EQ(loops[0].name, "good");
    EXPECT_EQ(loops[0].tempo, 25);  // brought into range
    EXPECT_EQ(loops[0].key, 12);
    EXPECT_EQ(loops[0].cents, -50);

    writeFile(dir / "broken.json", "{ not json");
    SavedLoops broken(q(dir / "broken.json"));
    EXPECT_FALSE(broken.load());
}

TEST(SavedLoops, NewLoopsGetTheFirstFreeName) {
    EXPECT_EQ(SavedLoops::freeName({}), "Loop 1");
    EXPECT_EQ(SavedLoops::freeName({{"Loop 1", 0, 1}, {"Loop 3", 0, 1}}), "Loop 2");
}

// The installed program, from a `cmake --install` prefix and from the unpacked .deb (both made by
// the install fixtures, see tests/CMakeLists.txt): every part is where the desktop and the program
// look for it, quillon-convert converts, quillon starts with its installed help engine, and a help
// page opens through that engine.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTextBrowser>
#include <QThread>
#include <QWidget>
#include <filesystem>
#include <string>

#include "help/ContextHelp.h"
#include "help/HtmlHelpAPI.h"
#include "sources/core/AudioFileTypes.h"
#include "support/Fixtures.h"
#include "util/InstallLayout.h"

namespace {

const QString kAppId = QStringLiteral(QUILLON_APP_ID);

QString env(const char* name) {
    return qEnvironmentVariable(name);
}

std::string str(const QString& text) {
    return text.toStdString();
}

// Runs an installed program; returns its exit status and standard output.
int runProgram(const QString& program, const std::vector<std::string>& args,
               std::string* output = nullptr) {
    std::vector<std::string> argv{str(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return fixtures::run(argv, output);
}

// Where the two installed trees are: the folder that holds bin/, share/ and the library folder.
struct Tree {
    const char* name;
    QString (*prefix)();
};

void PrintTo(const Tree& tree, std::ostream* os) {
    *os << tree.name;
}

const Tree kTrees[] = {
    {"prefix", [] { return env("QUILLON_INSTALL_PREFIX"); }},
    {"package", [] { return env("QUILLON_PACKAGE_DIR") + QStringLiteral("/root/usr"); }},
};

class Installed : public ::testing::TestWithParam<Tree> {
protected:
    void SetUp() override {
        prefix_ = GetParam().prefix();
        ASSERT_TRUE(QFileInfo(bin("quillon")).isExecutable())
            << "nothing installed at " << str(prefix_) << " (run through ctest: -L install)";
    }

    QString bin(const QString& name) const { return prefix_ + QStringLiteral("/bin/") + name; }
    QString share(const QString& path) const { return prefix_ + QStringLiteral("/share/") + path; }
    QString engine() const {
        return FindProgramFile(InstallFolder::Library, QLatin1String(kHtmlHelpModuleFile),
                               prefix_ + QStringLiteral("/bin"));
    }
    QString helpFile() const {
        return FindProgramFile(InstallFolder::Data, QLatin1String(kHelpFileName),
                               prefix_ + QStringLiteral("/bin"));
    }

    QString prefix_;
};

TEST_P(Installed, EveryPartIsWhereTheProgramAndTheDesktopLookForIt) {
    EXPECT_TRUE(QFileInfo(bin("quillon-convert")).isExecutable());

    // The help engine in the library folder and the help file in the data folder, as the program
    // finds them from its own folder.
    const QString module = engine();
    EXPECT_TRUE(QFileInfo(module).isFile()) << str(module);
    EXPECT_TRUE(module.startsWith(prefix_ + QStringLiteral("/lib"))) << str(module);
    EXPECT_EQ(helpFile(), share(QStringLiteral("quillon/zuvividovuzevu.qch")));
    EXPECT_TRUE(QFileInfo(helpFile()).isFile());

    // The menu entry starts the installed program and shows the installed icon; both validators
    // accept what was installed.
    const QString desktop = share(QStringLiteral("applications/%1.desktop").arg(kAppId));
    QSettings entry(desktop, QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    // It takes the files and folders a file manager opens with it, of every kind the list takes.
    EXPECT_EQ(entry.value(QStringLiteral("Exec")).toString(), QStringLiteral("quillon %F"));
    EXPECT_EQ(entry.value(QStringLiteral("Icon")).toString(), kAppId);
    QFile entryFile(desktop);
    ASSERT_TRUE(entryFile.open(QIODevice::ReadOnly));
    const QString mimeLine =
        QStringLiteral("MimeType=") + audioMimeTypes().join(QLatin1Char(';')) + QLatin1Char(';');
    EXPECT_TRUE(QString::fromUtf8(entryFile.readAll()).split(QLatin1Char('\n')).contains(mimeLine))
        << mimeLine.toStdString();
    EXPECT_EQ(fixtures::run({"desktop-file-validate", str(desktop)}), 0);
    const QString metainfo = share(QStringLiteral("metainfo/%1.metainfo.xml").arg(kAppId));
    EXPECT_EQ(fixtures::run({"appstreamcli", "validate", "--no-net", "--no-color", str(metainfo)}),
              0);

    const QString icons = share(QStringLiteral("icons/hicolor/"));
    EXPECT_TRUE(QFileInfo(icons + QStringLiteral("scalable/apps/%1.svg").arg(kAppId)).isFile());
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString png = icons + QStringLiteral("%1x%1/apps/%2.png").arg(size).arg(kAppId);
        EXPECT_EQ(QImageReader(png).size(), QSize(size, size)) << str(png);
    }

    // Each man page lists every option its program's --help names.
    for (const char* program : {"quillon", "quillon-convert"}) {
        std::string text;
        const QString page = share(QStringLiteral("man/man1/%1.1.gz").arg(program));
        EXPECT_EQ(fixtures::run({"gzip", "-dc", str(page)}, &text), 0);
        EXPECT_NE(text.find(".TH QUILLON"), std::string::npos) << program;
        std::string help;
        EXPECT_EQ(runProgram(bin(QLatin1String(program)), {"--help"}, &help), 0);
        const QRegularExpression longName(QStringLiteral("--([a-z][a-z-]*)"));
        int options = 0;
        for (const auto& match : longName.globalMatch(QString::fromStdString(help))) {
            const QString roff = QStringLiteral("\\-\\-") +
                                 match.captured(1).replace(QLatin1Char('-'), QStringLiteral("\\-"));
            EXPECT_TRUE(QString::fromStdString(text).contains(roff))
                << program << ": " << str(match.captured(0));
            ++options;
        }
        EXPECT_GE(options, 2) << program;
    }
    QFile copyright(share(QStringLiteral("doc/quillon/copyright")));
    ASSERT_TRUE(copyright.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copyright.readAll().contains("License: GPL-3.0-or-later"));
}

// Both answer --version and --help without a display (none is named here, nor Qt's offscreen
// platform) and without a window.
TEST_P(Installed, BothProgramsTellTheirVersionAndHelpWithoutADisplay) {
    for (const char* program : {"quillon", "quillon-convert"}) {
        SCOPED_TRACE(program);
        const auto run = [&](const char* option, std::string* out) {
            return fixtures::run({"env", "-u", "QT_QPA_PLATFORM", "-u", "DISPLAY", "-u",
                                  "WAYLAND_DISPLAY", str(bin(QLatin1String(program))), option},
                                 out);
        };
        std::string version;
        EXPECT_EQ(run("--version", &version), 0);
        EXPECT_EQ(version,
                  std::string(program) + " (Quillon Audio Converter) " QUILLON_VERSION "\n");
        std::string help;
        EXPECT_EQ(run("--help", &help), 0);
        EXPECT_EQ(help.rfind(std::string("Usage: ") + program + " ", 0), 0u) << help;
    }
}

TEST_P(Installed, QuillonConvertConvertsAFile) {
    fixtures::TempDir dir;
    const auto source = dir / "tone.mp3";
    fixtures::makeTone(source, 440.0, 1.5);
    std::filesystem::create_directories(dir / "out");
    std::string written;
    ASSERT_EQ(runProgram(bin(QStringLiteral("quillon-convert")),
                         {"--format", "ogg", "--out-dir", (dir / "out").string(), source.string()},
                         &written),
              0);
    EXPECT_EQ(written, (dir / "out" / "tone.ogg").string() + "\n");
    const fixtures::Pcm pcm = fixtures::decode(dir / "out" / "tone.ogg");
    EXPECT_NEAR(pcm.seconds(), 1.5, 0.06);
    EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), 440.0, 3.0);
}

// The process has mapped this file (it loaded it).
bool maps(qint64 pid, const QString& file) {
    QFile mapsFile(QStringLiteral("/proc/%1/maps").arg(pid));
    return mapsFile.open(QIODevice::ReadOnly) &&
           mapsFile.readAll().contains(QFileInfo(file).canonicalFilePath().toLocal8Bit());
}

TEST_P(Installed, QuillonStartsOffscreenWithItsInstalledHelpEngine) {
    fixtures::TempDir sandbox;
    for (const char* folder : {"run", "config", "work"}) {
        std::filesystem::create_directories(sandbox / folder);
    }
    std::filesystem::permissions(sandbox / "run", std::filesystem::perms::owner_all);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                       QString::fromStdString((sandbox / "run")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       QString::fromStdString(sandbox / "config"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(QString::fromStdString(sandbox / "work"));
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(bin(QStringLiteral("quillon")), {});
    ASSERT_TRUE(program.waitForStarted(10000));

    // Help comes up before the main window; a missing engine would stop it at a warning box.
    QElapsedTimer clock;
    clock.start();
    bool loaded = false;
    while (!loaded && program.state() == QProcess::Running && clock.elapsed() < 20000) {
        QThread::msleep(20);
        loaded = maps(program.processId(), engine());
    }
    EXPECT_TRUE(loaded) << "the installed help engine was not loaded: "
                        << program.readAll().toStdString();
    QThread::msleep(300);
    EXPECT_EQ(program.state(), QProcess::Running) << program.readAll().toStdString();
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }
}

TEST_P(Installed, HelpPageOpensThroughTheInstalledEngine) {
    ASSERT_TRUE(LoadHtmlHelpModule(engine()));
    ASSERT_NE(HtmlHelpA, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(HtmlHelpA), &info), 0);
    EXPECT_EQ(QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath(),
              QFileInfo(engine()).canonicalFilePath());

    const QByteArray file = helpFile().toUtf8();
    auto* window =
        static_cast<QWidget*>(HtmlHelpA(nullptr, file.constData(), HH_HELP_CONTEXT, 200));
    ASSERT_NE(window, nullptr);
    auto* browser = window->findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(browser->source().path().endsWith(QLatin1String("files.html")));
    EXPECT_EQ(browser->documentTitle(), QStringLiteral("1. Files"));
    EXPECT_GT(browser->toPlainText().size(), 500);
    HtmlHelpA(nullptr, nullptr, HH_CLOSE_ALL, 0);
    UnloadHtmlHelpModule();
}

INSTANTIATE_TEST_SUITE_P(Trees, Installed, ::testing::ValuesIn(kTrees),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Package, DependsOnItsLibrariesAndTheEncoders) {
    const std::string deb = str(env("QUILLON_PACKAGE_DIR") + QStringLiteral("/quillon.deb"));
    std::string fields;
    ASSERT_EQ(fixtures::run({"dpkg-deb", "-f", deb, "Package", "Version", "Depends"}, &fields), 0);
    EXPECT_NE(fields.find("Package: quillon\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("Version: " QUILLON_VERSION "\n"), std::string::npos) << fields;
    // Read from the programs by dpkg-shlibdeps, and what they start or load by name.
    for (const char* package :
         {"libqt6widgets6", "libqt6help6", "libavformat", "libavcodec", "libswresample",
          "libsoundtouch", "libsdl2", "lame", "vorbis-tools", "libqt6sql6-sqlite"}) {
        EXPECT_NE(fields.find(package), std::string::npos) << package << " in " << fields;
    }
}

// lintian, Debian's package checker, finds no error and no warning. It is not among the packages
// the set-up installs (it brings over a hundred): without it the check is skipped.
TEST(Package, IsLintianClean) {
    std::string where;
    if (fixtures::run({"sh", "-c", "command -v lintian"}, &where) != 0) {
        GTEST_SKIP() << "lintian is not installed (apt install lintian to check the package)";
    }
    const std::string deb = str(env("QUILLON_PACKAGE_DIR") + QStringLiteral("/quillon.deb"));
    std::string said;
    EXPECT_EQ(
        fixtures::run({"lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", deb},
                      &said),
        0)
        << said;
    EXPECT_EQ(said.find("W: "), std::string::npos) << said;
    EXPECT_EQ(said.find("E: "), std::string::npos) << said;
}

TEST(BuildFolder, TheProgramsFindTheirPartsBesideThem) {
    const QString build = env("QUILLON_BUILD_DIR");
    EXPECT_EQ(FindProgramFile(InstallFolder::Library, QLatin1String(kHtmlHelpModuleFile), build),
              build + QStringLiteral("/quillon-helpengine.so"));
    EXPECT_EQ(FindProgramFile(InstallFolder::Data, QLatin1String(kHelpFileName), build),
              build + QStringLiteral("/zuvividovuzevu.qch"));
    // With neither there: the place beside the program, as a build has it.
    fixtures::TempDir empty;
    const QString folder = QString::fromStdString(empty.path());
    EXPECT_EQ(FindProgramFile(InstallFolder::Data, QLatin1String(kHelpFileName), folder),
              folder + QStringLiteral("/zuvividovuzevu.qch"));
}

}  // namespace

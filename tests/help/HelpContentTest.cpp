// The help pages as written: every page is in the help project, every link inside the help
// reaches a page and an anchor that exist.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace {

// From the build: __FILE__ may be relative to the build folder (ccache's base_dir rewrites it).
QString helpSourceDir() {
    return QStringLiteral(QUILLON_HELP_SOURCE_DIR);
}

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QSet<QString> anchorsOf(const QString& html) {
    QSet<QString> anchors;
    static const QRegularExpression name(QStringLiteral(R"re(<a\s+name="([^"]+)")re"));
    for (const auto& m : name.globalMatch(html)) {
        anchors.insert(m.captured(1));
    }
    return anchors;
}

TEST(HelpContent, EveryPageIsListedAndEveryLinkResolves) {
    const QDir dir(helpSourceDir());
    const QStringList pages = dir.entryList({QStringLiteral("*.html")}, QDir::Files);
    ASSERT_GE(pages.size(), 8);
    const QString project = readAll(dir.filePath(QStringLiteral("zuvividovuzevu.qhp")));
    ASSERT_FALSE(project.isEmpty());

    QHash<QString, QSet<QString>> anchors;
    for (const QString& page : pages) {
        SCOPED_TRACE(page.toStdString());
        const QString html = readAll(dir.filePath(page));
        EXPECT_TRUE(project.contains(QStringLiteral("<file>%1</file>").arg(page)));
        EXPECT_TRUE(html.contains(QLatin1String("<title>")));
        anchors.insert(page, anchorsOf(html));
    }

    // Links in the pages, and the references of the project's contents and index.
    static const QRegularExpression href(QStringLiteral(R"re(href="([^"]+)")re"));
    static const QRegularExpression ref(QStringLiteral(R"re(\sref="([^"]+)")re"));
    QList<std::pair<QString, QString>> links;  // (where, target)
    for (const QString& page : pages) {
        for (const auto& m : href.globalMatch(readAll(dir.filePath(page)))) {
            links.append({page, m.captured(1)});
        }
    }
    for (const auto& m : ref.globalMatch(project)) {
        links.append({QStringLiteral("zuvividovuzevu.qhp"), m.captured(1)});
    }
    ASSERT_GT(links.size(), 50);
    for (const auto& [where, target] : links) {
        if (target.startsWith(QLatin1String("http")) || target.endsWith(QLatin1String(".css"))) {
            continue;
        }
        SCOPED_TRACE((where + QStringLiteral(" -> ") + target).toStdString());
        const QString file = target.section(QLatin1Char('#'), 0, 0);
        const QString anchor = target.section(QLatin1Char('#'), 1);
        const QString page = file.isEmpty() ? where : file;
        ASSERT_TRUE(anchors.contains(page));
        if (!anchor.isEmpty()) {
            EXPECT_TRUE(anchors.value(page).contains(anchor));
        }
    }

    // The four tab contexts are mapped.
    for (int context : {200, 210, 220, 230}) {
        EXPECT_TRUE(project.contains(QStringLiteral("id=\"context.%1\"").arg(context))) << context;
    }
}

}  // namespace

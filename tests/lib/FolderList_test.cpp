// Quillmark — tests of the picker's folder paths and listing.
#include "picker/FolderList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

// Checks the picker's folder functions by calling them directly. The first three tests work on
// literals alone, while the last two use a temporary folder and so depend on the real file system.
// Paths are passed as bytes because a folder name need not be valid UTF-8; only the name
// comparison takes QString.
TEST(FolderList, NaturalOrder)
{
    // Each row is in ascending order.
    const QStringList rows[] = {
        {u"d1"_s, u"d2"_s, u"d9"_s, u"d10"_s, u"d100"_s},
        {u"a"_s, u"B"_s, u"c"_s},
        {u"x2y"_s, u"x02z"_s, u"x10"_s},
        {u"file"_s, u"file1"_s, u"file1a"_s},
        {u"v99999999999999999999"_s, u"v100000000000000000000"_s},
    };
    // In the third row 2 and 02 tie as numbers, so y against z decides. The last row's numbers do
    // not fit in 64 bits.
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i + 1 < row.size(); ++i) {
            EXPECT_LT(qm::naturalCompare(row[i], row[i + 1]), 0)
                << row[i].toStdString() << " < " << row[i + 1].toStdString();
            // The swapped pair must give the opposite sign, or sorting with this comparison would
            // be unreliable.
            EXPECT_GT(qm::naturalCompare(row[i + 1], row[i]), 0);
        }
    }
    EXPECT_EQ(qm::naturalCompare(u"same"_s, u"same"_s), 0);
    // Names equal but for case or leading zeros still have one fixed order.
    EXPECT_NE(qm::naturalCompare(u"abc"_s, u"ABC"_s), 0);
    EXPECT_NE(qm::naturalCompare(u"a01"_s, u"a1"_s), 0);
}

TEST(FolderList, ChainJoinAndClean)
{
    EXPECT_EQ(qm::folderChain("/"), QByteArrayList{"/"});
    EXPECT_EQ(qm::folderChain("/a"), (QByteArrayList{"/", "/a"}));
    EXPECT_EQ(qm::folderChain("/a/b c/\xff"), (QByteArrayList{"/", "/a", "/a/b c", "/a/b c/\xff"}));
    EXPECT_EQ(qm::joinFolder("/", "x"), "/x");
    EXPECT_EQ(qm::joinFolder("/a", "x"), "/a/x");
    struct Case {
        QByteArray path, base, clean;
    } const cases[] = {
        {"/", "/x", "/"},
        {"/a/", "/x", "/a"},
        {"//a//b/./c/..", "/x", "/a/b"},
        {"/..", "/x", "/"},
        {"/../../a", "/x", "/a"},
        {"../../..", "/x", "/"},
        {"sub", "/x", "/x/sub"},
        {"..", "/x/y", "/x"},
        {"sub", "/", "/sub"},
        {"/a/\xff\xfe/", "/", "/a/\xff\xfe"},
    };
    // A relative path starts from the base, and climbing stops at the root: "../../.." from "/x"
    // gives "/".
    for (const Case &c : cases)
        EXPECT_EQ(qm::cleanFolder(c.path, c.base), c.clean) << c.path.toStdString();
}

TEST(FolderList, TextSafeFolderDropsNamesThatAreNotText)
{
    EXPECT_EQ(qm::textSafeFolder("/"), "/");
    EXPECT_EQ(qm::textSafeFolder("/a/日本語"), "/a/日本語");
    // The cut comes at the first undecodable name, so the valid "sub" below it goes too.
    EXPECT_EQ(qm::textSafeFolder("/a/bad\xff/sub"), "/a");
    EXPECT_EQ(qm::textSafeFolder("/\xff"), "/");
}

TEST(FolderList, ListsVisibleSubfoldersInNaturalOrder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray dir = QFile::encodeName(tmp.path());
    for (const QString &name : {u"d10"_s, u"d9"_s, u"B"_s, u"a"_s, u".hidden"_s, u"日本語"_s})
        ASSERT_TRUE(QDir(tmp.path()).mkdir(name));
    // A plain file, which the listing must leave out just like ".hidden".
    QFile file(tmp.filePath(u"file.txt"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(qm::subfolderNames(dir), (QByteArrayList{"a", "B", "d9", "d10", "日本語"}));
}

TEST(FolderList, MissingFolderThrowsNamingIt)
{
    QTemporaryDir tmp;
    // The temporary folder is new and empty, so this path cannot exist.
    const QByteArray gone = QFile::encodeName(tmp.filePath(u"gone"_s));
    try {
        qm::subfolderNames(gone);
        // Reached only if the call returns without throwing.
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find(gone.toStdString()), std::string::npos) << e.what();
    }
}

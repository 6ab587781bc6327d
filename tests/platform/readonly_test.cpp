// Quillmark — store files made read-only: a write fails and names the file, the file stays as it
// was, though its folder would let a rename replace it.
#include "AsNobody.h"
#include "TestFiles.h"

#include "os/WholeFile.h"
#include "stores/KeyStore.h"
#include "stores/ProfileFile.h"
#include "os/UserDirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm::platform;
namespace fs = std::filesystem;

namespace {

// Runs `check` as this user, or, for root (whom mode bits do not stop), in a child that gave up
// root for nobody's ids; the child says whether every check held.
void asPlainUser(const qm::test::TempDir &dir, const std::function<bool()> &check)
{
    if (::geteuid() == 0)
        fs::permissions(dir.path(), fs::perms::all);  // the plain user may write the folder
    const qm::test::NobodyRun run =
        qm::test::runAsNobody([&] { return check() ? std::string() : std::string("a check failed"); });
    EXPECT_EQ(run.problem, "");
    EXPECT_EQ(run.said, "");
}

TEST(ReadOnlyStoreFile, WritesFailAndLeaveTheFile)
{
    qm::test::TempDir dir;
    const fs::path ini = dir / "Quillmark.ini";
    const fs::path reg = dir / "registry.reg";
    const std::string oldIni = "[Quillmark]\nFldrStr=old\n";
    const std::string oldReg = "Windows Registry Editor Version 5.00\n\n"
                               "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\n"
                               "\"Height\"=dword:00000001\n";
    qm::test::writeAll(ini, oldIni);
    qm::test::writeAll(reg, oldReg);
    for (const fs::path &f : {ini, reg})
        fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    asPlainUser(dir, [&] {
        bool ok = true;
        try {
            ProfileFile(ini).writeString(u"Quillmark", u"FldrStr", u"new");
            ok = false;
        } catch (const FileError &e) {
            ok = ok && std::string(e.what()).find(ini.string()) != std::string::npos &&
                 e.reason() == "Permission denied";
        }
        try {
            openRegFileStore(reg)->openKey(u"Software\\Quillmk\\Quillmark", true)->writeDword(u"Height", 2);
            ok = false;
        } catch (const KeyStoreError &e) {
            ok = ok && std::string(e.what()).find(reg.string()) != std::string::npos;
        }
        // Reads still work.
        ok = ok && ProfileFile(ini).readString(u"Quillmark", u"FldrStr") == u"old";
        ok = ok && qm::test::readAll(ini) == oldIni && qm::test::readAll(reg) == oldReg;
        ok = ok && qm::test::countOtherFiles(dir.path(), "Quillmark.ini") == 1;  // registry.reg
        return ok;
    });
    EXPECT_EQ(qm::test::readAll(ini), oldIni);
    EXPECT_EQ(qm::test::readAll(reg), oldReg);
}

// Whether settings stay beside the executable: only a folder the user may not write sends
// them elsewhere; a missing folder or a file in its place does not (writing there fails).
TEST(ReadOnlyStoreFile, FolderWritableForTheUser)
{
    qm::test::TempDir dir;
    fs::create_directory(dir / "open");
    fs::create_directory(dir / "closed");
    qm::test::writeAll(dir / "file", "");
    qm::test::writeAll(dir / "closed" / "Quillmark.ini", "");
    fs::permissions(dir / "closed", fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir / "open", fs::perms::all);
    asPlainUser(dir, [&] {
        return userMayWriteFolder(dir / "open") && !userMayWriteFolder(dir / "closed") &&
               userMayWriteFolder(dir / "missing") && userMayWriteFolder(dir / "file" / "x") &&
               userMayWriteFolder(dir / "file");
    });
}

}  // namespace

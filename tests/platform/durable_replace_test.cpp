// Quillmark tests — a save of the settings file or the key store survives a power cut: traced
// with strace, the new file is flushed before it takes the old one's name, and the folder after.
#include "SyscallTrace.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef QM_SAVE_CHILD
#error "QM_SAVE_CHILD must name the save_child program"
#endif

namespace fs = std::filesystem;

namespace {

TEST(DurableReplace, SaveFlushesFileBeforeRenameAndFolderAfter)
{
    const struct {
        const char *store;
        const char *name;
        const char *before;  // nullptr: no file yet
        bool throughLink;    // the name is a link to a file in another folder
        const char *expect;  // a piece of the saved file
    } cases[] = {
        {"settings", "Quillmark.ini", nullptr, false, "FldrStr=#"},
        {"settings", "Quillmark.ini", "[Quillmark]\nFldrStr=*\n", false, "FldrStr=#"},
        {"settings", "Quillmark.ini", "[Quillmark]\nFldrStr=*\n", true, "FldrStr=#"},
        {"keys", "Quillmk/registry.reg", nullptr, false, "\"Width\"=dword:00000280"},
        {"keys", "Quillmk/registry.reg", "Windows Registry Editor Version 5.00\n\n", false,
         "\"Width\"=dword:00000280"},
        {"keys", "Quillmk/registry.reg", "Windows Registry Editor Version 5.00\n\n", true,
         "\"Width\"=dword:00000280"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.store) + (c.before ? " over a file" : " new") +
                     (c.throughLink ? " through a link" : ""));
        qm::test::TempDir temp;
        const fs::path dir = fs::canonical(temp.path());
        const fs::path file = dir / "a" / c.name;
        fs::path target = file;
        fs::create_directories(file.parent_path());
        if (c.throughLink) {
            target = dir / "b" / "saved.txt";
            fs::create_directories(target.parent_path());
            fs::create_symlink(target, file);
        }
        if (c.before)
            qm::test::writeAll(target, c.before);

        const qm::test::Trace trace = qm::test::traceProgram({QM_SAVE_CHILD, c.store, file.string()}, {}, dir);
        if (!trace.ran && trace.problem.find("not installed") == std::string::npos)
            GTEST_SKIP() << trace.problem;
        ASSERT_TRUE(trace.ran) << trace.problem;
        ASSERT_EQ(trace.status, 0) << trace.log;
        EXPECT_NE(qm::test::readAll(target).find(c.expect), std::string::npos) << qm::test::readAll(target);
        const std::string fileFault = qm::test::flushedBeforePlaced(trace.events, target);
        EXPECT_TRUE(fileFault.empty()) << fileFault;
        const std::string folderFault = qm::test::folderFlushedAfterPlaced(trace.events, target);
        EXPECT_TRUE(folderFault.empty()) << folderFault;
        if (c.throughLink) {
            EXPECT_TRUE(fs::is_symlink(file)) << "the link stays a link";
        }
    }
}

}  // namespace

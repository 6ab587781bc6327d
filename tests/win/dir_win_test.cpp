// Quillmark — the Windows directory walker and folder list on real temp trees: attributes, long
// paths, Japanese names, links and junctions, identity, large files.
#include "os/DirList.h"
#include "os/DirWalker.h"
#include "os/FileError.h"
#include "os/win/WideText.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace qm::platform {
namespace {

// Runs the directory walker, the folder list and the folder-open check against real trees in the
// user's temp folder. Tests build a tree through a TempTree, whose destructor removes it, and hand
// the walker UTF-8 paths while the system calls here take UTF-16 ones. A listing is usually turned
// into a map by name to check its entries, and in some tests the same listing goes back to
// statEntry to see that a single look gives the same values. Where the system cannot make a link,
// mark, name or size that a test needs, the test is skipped.
std::string utf8(std::wstring_view text)
{
    return wideToUtf8(text);
}

// The prefix turns off the system's own path parsing, so the path may pass MAX_PATH and may end in
// dots or blanks. In return it must be absolute, with backslashes and no "." or ".." parts.
std::wstring longForm(const std::wstring &path)
{
    return L"\\\\?\\" + path;
}

// Removes a tree of any depth; links and junctions are removed, not followed. (std::filesystem
// stops at paths beyond MAX_PATH here.)
void removeTree(const std::wstring &path, int depth = 0)
{
    if (depth > 40)
        return;  // a loop the system does not show as a link: leave it rather than go round
    const std::wstring lp = longForm(path);
    const DWORD attributes = GetFileAttributesW(lp.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // Clears the read-only mark, which would make DeleteFileW fail; the first test leaves a
    // read-only file behind.
    SetFileAttributesW(lp.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(lp.c_str());
        return;
    }
    // The entries seen through a link belong to the folder it leads to, which in the loop test is
    // the root of this very tree. So a link is not listed, and RemoveDirectoryW below takes away
    // the link alone.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW d;
        const HANDLE find = FindFirstFileW((lp + L"\\*").c_str(), &d);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (wcscmp(d.cFileName, L".") != 0 && wcscmp(d.cFileName, L"..") != 0)
                    removeTree(path + L"\\" + d.cFileName, depth + 1);
            } while (FindNextFileW(find, &d));
            // The search holds the folder open, so it ends before the folder is removed.
            FindClose(find);
        }
    }
    RemoveDirectoryW(lp.c_str());
}

// A temp folder with helpers that reach any depth.
struct TempTree {
    TempTree()
    {
        wchar_t temp[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        root.assign(temp, n);
        // GetTempPathW ends its path in a backslash. It is cut here because at() adds its own, and
        // a doubled separator is not tidied up in the long form.
        while (!root.empty() && root.back() == L'\\')
            root.pop_back();
        // Process id and tick count keep runs apart. CreateDirectoryW fails on a name that exists,
        // so a clash throws instead of letting two trees share a folder.
        root += L"\\qm_dir_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount64());
        if (!CreateDirectoryW(root.c_str(), nullptr))
            throw std::runtime_error("cannot make a temp folder");
    }
    ~TempTree() { removeTree(root); }
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;

    std::wstring root;

    // An empty `rel` gives the root itself, with no backslash at the end.
    std::wstring at(const std::wstring &rel) const { return rel.empty() ? root : root + L"\\" + rel; }
    // Makes one level only, so parents must be made first. A failed assertion here marks the test
    // as failed but returns only from this helper, not from the test.
    void folder(const std::wstring &rel) const { ASSERT_TRUE(CreateDirectoryW(longForm(at(rel)).c_str(), nullptr)); }
    void file(const std::wstring &rel, std::string_view bytes) const
    {
        // The long form keeps names such as "blank " as given and reaches deep folders.
        // CREATE_ALWAYS empties a file that is already there.
        const HANDLE h = CreateFileW(longForm(at(rel)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        CloseHandle(h);
    }
    // Sets the last-write time to `seconds` since 1970 (UTC).
    void setTime(const std::wstring &rel, std::int64_t seconds) const
    {
        // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, which setTime(L"sub",
        // ...) needs.
        const HANDLE h = CreateFileW(longForm(at(rel)).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // A FILETIME counts steps of 100 ns from 1601, and 11644473600 is the number of seconds
        // from there to 1970. So 1600000100 becomes 13244473700 seconds, or 132444737000000000
        // ticks, split below into a low and a high half.
        const auto ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
        const FILETIME t{DWORD(ticks), DWORD(ticks >> 32)};
        EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
        CloseHandle(h);
    }
    // The path goes out without the "\\?\" prefix, so a walker given a deep folder has to get past
    // MAX_PATH by itself.
    std::string bytes(const std::wstring &rel = L"") const { return utf8(at(rel)); }
};

// Entries are copied, so the map stays usable when the listing is filled again. Two entries of one
// name would fall together, so a size check on the map counts distinct names.
std::map<std::string, DirEntry> byName(const DirListing &listing)
{
    std::map<std::string, DirEntry> out;
    for (const DirEntry &e : listing.entries)
        out[std::string(listing.name(e))] = e;
    return out;
}

// Makes `link` a junction to the folder `target`; false when this system cannot.
bool makeJunction(const std::wstring &link, const std::wstring &target)
{
    // A junction is reparse data set on an empty folder, so the folder comes first.
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    const std::wstring substitute = L"\\??\\" + target;
    std::vector<char> buffer(sizeof(REPARSE_GUID_DATA_BUFFER) + (substitute.size() + target.size() + 2) * 2 + 64);
    // The mount-point reparse data: tag, sizes, then the substitute and print names, each NUL-ended.
    struct MountPoint {
        DWORD tag;
        // Counts the bytes after the first eight, that is, after tag, dataLength and reserved.
        WORD dataLength;
        WORD reserved;
        WORD substituteOffset, substituteLength, printOffset, printLength;
        wchar_t path[1];
    };
    auto *data = reinterpret_cast<MountPoint *>(buffer.data());
    const WORD subBytes = WORD(substitute.size() * 2), printBytes = WORD(target.size() * 2);
    data->tag = IO_REPARSE_TAG_MOUNT_POINT;
    data->substituteOffset = 0;
    data->substituteLength = subBytes;
    data->printOffset = WORD(subBytes + 2);
    data->printLength = printBytes;
    // The two extra bytes copy the closing NUL that c_str() supplies; the lengths above leave it
    // out, while the print offset steps over it.
    std::memcpy(data->path, substitute.c_str(), subBytes + 2);
    std::memcpy(reinterpret_cast<char *>(data->path) + subBytes + 2, target.c_str(), printBytes + 2);
    // The 8 is the four WORD fields before the names. For the target C:\t the substitute has 8
    // characters, 16 bytes, so the print name starts at 18 and takes 8 bytes. dataLength is 8 + 16
    // + 2 + 8 + 2 = 36, and the call below passes 44 with the header.
    data->dataLength = WORD(8 + subBytes + 2 + printBytes + 2);
    // FILE_FLAG_OPEN_REPARSE_POINT opens the folder itself instead of following a link, and the
    // backup flag is needed to open a folder at all.
    const HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data, DWORD(8 + data->dataLength), nullptr, 0,
                                    &returned, nullptr);
    CloseHandle(h);
    // Takes the plain folder away again, so that the name is free for makeHostLink; with a folder
    // there, ln would put its link inside it.
    if (!ok)
        RemoveDirectoryW(link.c_str());
    return ok;
}

// The host system's name of a path under wine; "" elsewhere.
std::string hostPath(const std::wstring &path)
{
    using UnixName = char *(__cdecl *)(const wchar_t *);
    // Only wine's kernel32 exports this function. On Windows GetProcAddress gives null and the
    // result is an empty string, which makeHostLink and removeHostLink take as "not under wine".
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char *name = unixName ? unixName(path.c_str()) : nullptr;
    if (!name)
        return {};
    std::string out = name;
    // The name was allocated on the process heap for the caller, so it is freed here once copied.
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// Waits up to five seconds for `done`: wine does not wait for a program of the host to end.
template <class Done>
bool waitFor(Done done)
{
    for (int i = 0; i < 100; ++i) {
        if (done())
            return true;
        Sleep(50);
    }
    // One more look after the last sleep, so a change during the final 50 ms still counts.
    return done();
}

// Runs a program of the host system under wine (`program` is its host path); false elsewhere.
bool runOnHost(const std::string &program, const std::string &arguments)
{
    // Widening byte by byte is right only for ASCII, which the program paths used here are. The
    // arguments can hold any file name and are converted from UTF-8 instead.
    std::wstring line(program.begin(), program.end());
    line += L" ";
    const std::wstring args = [&] {
        std::wstring w(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, arguments.data(), int(arguments.size()),
                                                                    nullptr, 0)),
                       L'\0');
        MultiByteToWideChar(CP_UTF8, 0, arguments.data(), int(arguments.size()), w.data(), int(w.size()));
        return w;
    }();
    line += args;
    // Wine usually maps the drive Z: to the root of the host, so /bin/ln is started as Z:/bin/ln.
    // Without that drive CreateProcessW fails and the function returns false.
    const std::wstring image = L"Z:" + std::wstring(program.begin(), program.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // The exit code is not read: true means only that the program was started. Callers look for
    // its effect with waitFor.
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return true;
}

// Under wine, which makes no junctions, a link to a folder is a symbolic link of the host system,
// which wine follows as Windows follows a junction. False where that cannot be made either.
bool makeHostLink(const std::wstring &link, const std::wstring &target)
{
    const std::string from = hostPath(target), at = hostPath(link);
    if (from.empty() || at.empty() || !runOnHost("/bin/ln", "-s \"" + from + "\" \"" + at + "\""))
        return false;
    return waitFor([&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

// Removes what makeHostLink made, before the tree is removed: wine shows it as a plain folder.
void removeHostLink(const std::wstring &link)
{
    const std::string at = hostPath(link);
    // rm takes away the link and not the folder behind it. Left in place, the link would lead
    // removeTree back into the root of the tree, since no reparse mark would stop it.
    if (!at.empty() && runOnHost("/bin/rm", "-f \"" + at + "\""))
        waitFor([&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

TEST(DirWin, ListsEveryEntryWithKindTimeAndSizeHiddenAndSystemIncluded)
{
    TempTree t;
    t.folder(L"sub");
    t.file(L"sub\\inner.txt", "x");
    t.file(L"plain.txt", "12345");
    t.file(L"hidden.dat", "ab");
    t.file(L"system.dat", "abc");
    t.file(L"readonly.dat", "abcd");
    t.folder(L"hiddenFolder");
    t.folder(L"__history");
    // Marks are set after all files are written, because a read-only file can no longer be opened
    // for writing.
    ASSERT_TRUE(SetFileAttributesW(t.at(L"hidden.dat").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(t.at(L"system.dat").c_str(), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(t.at(L"readonly.dat").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(t.at(L"hiddenFolder").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
    t.setTime(L"plain.txt", 1600000100);
    // Set after inner.txt was made, since a new entry changes the last-write time of its folder.
    t.setTime(L"sub", 1600000000);

    auto walker = makeSystemDirWalker();
    for (const bool withStats : {false, true}) {
        DirListing listing;
        ASSERT_TRUE(walker->readFolder(t.bytes(), withStats, listing));
        const auto entries = byName(listing);
        // The seven are sub, plain.txt, hidden.dat, system.dat, readonly.dat, hiddenFolder and
        // __history. inner.txt lies one level down and must not appear.
        ASSERT_EQ(entries.size(), 7u) << "no \".\" and \"..\", nothing hidden";
        for (const auto &[name, e] : entries)
            EXPECT_TRUE(e.hasStat) << name << ": the find data carries time and size";
        EXPECT_TRUE(entries.at("sub").isDir);
        EXPECT_TRUE(entries.at("hiddenFolder").isDir);
        EXPECT_TRUE(entries.at("__history").isDir);
        EXPECT_FALSE(entries.at("plain.txt").isDir);
        EXPECT_EQ(entries.at("plain.txt").size, 5);
        EXPECT_EQ(entries.at("plain.txt").mtime, 1600000100);
        EXPECT_EQ(entries.at("sub").mtime, 1600000000);
        EXPECT_EQ(entries.at("hidden.dat").size, 2);
        EXPECT_EQ(entries.at("system.dat").size, 3);
        EXPECT_EQ(entries.at("readonly.dat").size, 4);
        EXPECT_NE(listing.id, FolderId{});
    }

    // statEntry gives what the listing gave.
    DirListing listing;
    ASSERT_TRUE(walker->readFolder(t.bytes(), false, listing));
    for (DirEntry &e : listing.entries) {
        DirEntry again = e;
        // Wiped first, so that the values compared below can only come from statEntry.
        again.hasStat = false;
        again.mtime = again.size = 0;
        ASSERT_TRUE(walker->statEntry(t.bytes(), listing, again)) << listing.name(e);
        EXPECT_EQ(again.mtime, e.mtime) << listing.name(e);
        EXPECT_EQ(again.size, e.size) << listing.name(e);
    }

}

// A value under Explorer's advanced settings of this user, set (or removed, for nullopt) for one
// scope; what was there before is put back.
class ExplorerSetting {
public:
    // The old value is read before the new one is written. If the key cannot be opened, the
    // constructor throws with nothing changed. `name` is kept as a pointer and must outlive the
    // object, as the literals used here do.
    ExplorerSetting(const wchar_t *name, std::optional<DWORD> value) : m_name(name)
    {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                            &m_key, nullptr)
            != ERROR_SUCCESS)
            throw std::runtime_error("cannot open Explorer's settings");
        DWORD old = 0, size = sizeof old;
        if (RegGetValueW(m_key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &old, &size) == ERROR_SUCCESS)
            m_old = old;
        set(value);
    }
    ~ExplorerSetting()
    {
        set(m_old);
        RegCloseKey(m_key);
    }
    ExplorerSetting(const ExplorerSetting &) = delete;
    ExplorerSetting &operator=(const ExplorerSetting &) = delete;

private:
    static constexpr const wchar_t *kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
    // An empty value deletes the entry. Deleting one that is not there returns an error, which is
    // ignored because the wanted state already holds.
    void set(std::optional<DWORD> value)
    {
        if (value)
            RegSetValueExW(m_key, m_name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&*value), sizeof(DWORD));
        else
            RegDeleteValueW(m_key, m_name);
    }
    HKEY m_key = nullptr;
    const wchar_t *m_name;
    // Stays empty when there was no DWORD of this name, which makes the destructor delete the
    // value again.
    std::optional<DWORD> m_old;
};

// The picker lists the folders Explorer shows: hidden ones as the user's setting for hidden items
// says ("Hidden": 1 shows them, 2 hides them, none hides them), one marked both hidden and system
// never, not even when Explorer shows protected system items; a folder marked system alone is
// listed. The search still enters every folder.
TEST(DirWin, ThePickerListsTheFoldersExplorerShows)
{
    TempTree t;
    for (const wchar_t *name : {L"sub", L"hiddenFolder", L"systemFolder", L"protectedFolder"})
        t.folder(name);
    t.file(L"hidden.dat", "ab");
    const struct {
        const wchar_t *name;
        DWORD attributes;
    } marks[] = {{L"hiddenFolder", FILE_ATTRIBUTE_HIDDEN},
                 {L"systemFolder", FILE_ATTRIBUTE_SYSTEM},
                 {L"protectedFolder", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
                 {L"hidden.dat", FILE_ATTRIBUTE_HIDDEN}};
    for (const auto &mark : marks) {
        ASSERT_TRUE(SetFileAttributesW(t.at(mark.name).c_str(), mark.attributes)) << utf8(mark.name);
        // The marks are read back because a file system may accept the call and still not keep
        // them.
        if ((GetFileAttributesW(t.at(mark.name).c_str()) & mark.attributes) != mark.attributes)
            GTEST_SKIP() << "this file system keeps no hidden or system mark on " << utf8(mark.name);
    }

    const struct {
        const char *setting;
        std::optional<DWORD> hidden;
        std::optional<DWORD> superHidden;
        std::vector<std::string> listed;
    } cases[] = {
        {"hidden items shown", 1, std::nullopt, {"hiddenFolder", "sub", "systemFolder"}},
        {"hidden items hidden", 2, std::nullopt, {"sub", "systemFolder"}},
        {"no setting", std::nullopt, std::nullopt, {"sub", "systemFolder"}},
        {"hidden and protected items shown", 1, 1, {"hiddenFolder", "sub", "systemFolder"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        // Both settings are put back at the end of each round, in reverse order, so every case
        // starts from the user's own values.
        const ExplorerSetting hidden(L"Hidden", c.hidden);
        const ExplorerSetting superHidden(L"ShowSuperHidden", c.superHidden);
        std::vector<std::string> folders = subdirectoryNames(t.root);
        std::sort(folders.begin(), folders.end());
        EXPECT_EQ(folders, c.listed);

        DirListing listing;
        ASSERT_TRUE(makeSystemDirWalker()->readFolder(t.bytes(), false, listing));
        // The four folders and hidden.dat, whatever the setting says.
        EXPECT_EQ(byName(listing).size(), 5u) << "the search reads every entry";
    }
}

TEST(DirWin, NamesAreUtf8AndUtf8PathsAreEntered)
{
    TempTree t;
    const std::wstring folder = L"\u65E5\u672C\u8A9E\u30D5\u30A9\u30EB\u30C0";  // 日本語フォルダ
    // The last character before the dot takes two UTF-16 units but a single four-byte UTF-8
    // sequence, so converting unit by unit would not give this name.
    const std::wstring file = L"\u8868 \u00E9\U0001F600.txt";                 // 表 é😀.txt: beyond the BMP too
    t.folder(folder);
    t.file(folder + L"\\" + file, "abc");

    auto walker = makeSystemDirWalker();
    DirListing top;
    ASSERT_TRUE(walker->readFolder(t.bytes(), false, top));
    ASSERT_EQ(top.entries.size(), 1u);
    EXPECT_EQ(top.name(top.entries[0]), utf8(folder));

    DirListing inside;
    ASSERT_TRUE(walker->readFolder(t.bytes(folder), false, inside));
    ASSERT_EQ(inside.entries.size(), 1u);
    EXPECT_EQ(inside.name(inside.entries[0]), utf8(file));
    EXPECT_EQ(inside.entries[0].size, 3);
    EXPECT_EQ(subdirectoryNames(t.root), std::vector<std::string>{utf8(folder)});
}

TEST(DirWin, PathsBeyondMaxPathAreListed)
{
    TempTree t;
    std::wstring rel;
    const std::wstring part(60, L'd');
    for (int i = 0; i < 6; ++i) {  // more than 360 characters below the temp folder
        rel += (rel.empty() ? L"" : L"\\") + part + std::to_wstring(i);
        t.folder(rel);
    }
    t.file(rel + L"\\deep.txt", "deep!");
    t.folder(rel + L"\\deeper");
    // Each part has 61 characters, so six with five separators make 371, already past MAX_PATH
    // (260) without the temp folder. The check makes sure that the test really tests long paths.
    ASSERT_GT(t.at(rel).size(), std::size_t(MAX_PATH));

    auto walker = makeSystemDirWalker();
    DirListing listing;
    ASSERT_TRUE(walker->readFolder(t.bytes(rel), true, listing));
    const auto entries = byName(listing);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at("deep.txt").size, 5);
    EXPECT_TRUE(entries.at("deeper").isDir);
    EXPECT_NE(listing.id, FolderId{});

    DirEntry e = entries.at("deep.txt");
    e.hasStat = false;
    e.size = 0;
    ASSERT_TRUE(walker->statEntry(t.bytes(rel), listing, e));
    EXPECT_EQ(e.size, 5);
    EXPECT_EQ(subdirectoryNames(t.at(rel)), std::vector<std::string>{"deeper"});

    // Forward slashes, "." and ".." in the path are read as the system reads them.
    std::string slashed = t.bytes(rel) + "\\deeper\\..";
    // A "\\?\" path takes neither forward slashes nor dot parts, so a path this long has to be
    // resolved before it can get that prefix. The equal identity below shows that "deeper/.." led
    // back to the same folder.
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    DirListing again;
    ASSERT_TRUE(walker->readFolder(slashed, false, again));
    EXPECT_EQ(again.entries.size(), 2u);
    EXPECT_EQ(again.id, listing.id);
}

TEST(DirWin, NamesEndingInDotsOrBlanksAreEnteredAsTheyAre)
{
    TempTree t;
    t.folder(L"sub");
    // Without the long form the system would drop the dots and the blank at the end and make
    // "dots" and "blank" instead.
    if (!CreateDirectoryW(longForm(t.at(L"dots..")).c_str(), nullptr)
        || !CreateDirectoryW(longForm(t.at(L"blank ")).c_str(), nullptr))
        GTEST_SKIP() << "this file system takes no names ending in dots or blanks";
    t.file(L"dots..\\in-dots.txt", "1");
    t.file(L"blank \\in-blank.txt", "2");
    auto walker = makeSystemDirWalker();
    for (const auto &[folder, inside] : {std::pair{"dots..", "in-dots.txt"}, std::pair{"blank ", "in-blank.txt"}}) {
        DirListing listing;
        // The path is handed over without the prefix, so the walker has to keep the ending of the
        // name itself.
        ASSERT_TRUE(walker->readFolder(t.bytes() + "\\" + folder, false, listing)) << folder;
        ASSERT_EQ(listing.entries.size(), 1u) << folder;
        EXPECT_EQ(listing.name(listing.entries[0]), inside);
        // "." and ".." around it are still resolved.
        ASSERT_TRUE(walker->readFolder(t.bytes() + "\\sub\\..\\.\\" + folder, false, listing)) << folder;
        EXPECT_EQ(listing.entries.size(), 1u) << folder;
    }
}

TEST(DirWin, MissingFoldersAndFilesAreNotListed)
{
    TempTree t;
    t.file(L"file.txt", "x");
    t.folder(L"empty");
    auto walker = makeSystemDirWalker();
    DirListing listing;
    // Put in beforehand to show that a failed read leaves the listing empty and not with what it
    // held.
    listing.add("stale");
    EXPECT_FALSE(walker->readFolder(t.bytes(L"gone"), false, listing));
    EXPECT_TRUE(listing.entries.empty());
    EXPECT_FALSE(walker->readFolder(t.bytes(L"file.txt"), false, listing));
    EXPECT_TRUE(listing.entries.empty());
    EXPECT_TRUE(walker->readFolder(t.bytes(L"empty"), false, listing));
    EXPECT_TRUE(listing.entries.empty());

    try {
        // A missing folder throws, while an existing empty one gives an empty list, so a caller
        // can tell the two apart.
        subdirectoryNames(t.at(L"gone"));
        ADD_FAILURE() << "a missing folder was listed";
    } catch (const FileError &e) {
        EXPECT_EQ(e.op(), FileOp::ReadFolder);
        EXPECT_EQ(e.file(), std::filesystem::path(t.at(L"gone")));
        EXPECT_TRUE(e.cause() == ERROR_PATH_NOT_FOUND || e.cause() == ERROR_FILE_NOT_FOUND) << e.cause();
    }
    EXPECT_TRUE(subdirectoryNames(t.at(L"empty")).empty());

    // The look before a search: the system's own cause, a file told apart from a missing folder.
    EXPECT_EQ(folderOpenError(t.at(L"empty")), 0);
    EXPECT_EQ(folderOpenError(t.at(L"file.txt")), ERROR_DIRECTORY);
    const int gone = folderOpenError(t.at(L"gone"));
    EXPECT_TRUE(gone == ERROR_PATH_NOT_FOUND || gone == ERROR_FILE_NOT_FOUND) << gone;
}

TEST(DirWin, ABareDriveListsItsRoot)
{
    wchar_t windows[MAX_PATH + 1];
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH + 1), 2u);
    // To Windows a drive without a backslash, such as "C:", means the current folder on that
    // drive. The equal identities below show that the walker takes it as the root.
    const std::string drive = utf8(std::wstring{windows[0], L':'});
    auto walker = makeSystemDirWalker();
    DirListing bare, root;
    ASSERT_TRUE(walker->readFolder(drive, false, bare));
    ASSERT_TRUE(walker->readFolder(drive + "\\", false, root));
    EXPECT_EQ(bare.id, root.id);
    EXPECT_EQ(byName(bare).size(), byName(root).size());
    EXPECT_FALSE(bare.fileSystem.empty()) << "the volume names its file system";
    EXPECT_EQ(folderOpenError(std::filesystem::u8path(drive)), 0);
}

TEST(DirWin, FilesAbove4GBKeepTheirSize)
{
    TempTree t;
    const HANDLE h = CreateFileW(t.at(L"big.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    // A sparse file takes up almost no disk space for its 5 GB. The result is not checked, because
    // the test also works with a file that is not sparse.
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);  // where it can be
    // This is 5368709127 bytes. With the high 32 bits lost it would read as 1073741831, so a size
    // cut to 32 bits shows at once.
    const std::int64_t size = (5LL << 30) + 7;
    LARGE_INTEGER end;
    end.QuadPart = size;
    const bool grown = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    if (!grown)
        GTEST_SKIP() << "this file system cannot hold a 5 GB file";

    auto walker = makeSystemDirWalker();
    DirListing listing;
    ASSERT_TRUE(walker->readFolder(t.bytes(), false, listing));
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].size, size);
    DirEntry e = listing.entries[0];
    ASSERT_TRUE(walker->statEntry(t.bytes(), listing, e));
    EXPECT_EQ(e.size, size);
}

TEST(DirWin, AFolderLinkBackUpThePathSharesItsFolderIdentity)
{
    TempTree t;
    t.folder(L"sub");
    t.file(L"sub\\inner.txt", "inner");
    t.folder(L"gone");
    const bool junctions = makeJunction(t.at(L"sub\\loop"), t.root);
    if (!junctions && !makeHostLink(t.at(L"sub\\loop"), t.root))
        GTEST_SKIP() << "this system makes neither junctions nor links to folders";
    // Declared after the tree and so destroyed before it: the host link is gone when removeTree
    // runs. For a junction the path stays empty, as removeTree recognises junctions itself.
    struct HostLink {
        std::wstring path;
        ~HostLink()
        {
            if (!path.empty())
                removeHostLink(path);
        }
    } hostLink{junctions ? L"" : t.at(L"sub\\loop")};

    auto walker = makeSystemDirWalker();
    DirListing top, sub, loop, loopSub;
    ASSERT_TRUE(walker->readFolder(t.bytes(), false, top));
    ASSERT_TRUE(walker->readFolder(t.bytes(L"sub"), false, sub));
    const auto subEntries = byName(sub);
    ASSERT_EQ(subEntries.size(), 2u);
    EXPECT_TRUE(subEntries.at("loop").isDir) << "a link to a folder is listed as a folder";

    // Entering the link reaches the folder it leads back to: the same identity, which is what
    // keeps the search from going round in it.
    ASSERT_TRUE(walker->readFolder(t.bytes(L"sub\\loop"), false, loop));
    ASSERT_TRUE(walker->readFolder(t.bytes(L"sub\\loop\\sub"), false, loopSub));
    EXPECT_NE(top.id, FolderId{});
    EXPECT_EQ(loop.id, top.id);
    EXPECT_EQ(loopSub.id, sub.id);
    // Two different folders must differ, or the equalities above would prove nothing.
    EXPECT_NE(sub.id, top.id);
    EXPECT_EQ(byName(loop).size(), byName(top).size());

    if (!junctions)
        return;
    // A junction whose folder is gone is a file, as a dangling link is.
    ASSERT_TRUE(makeJunction(t.at(L"dangling"), t.at(L"gone")));
    ASSERT_TRUE(RemoveDirectoryW(t.at(L"gone").c_str()));
    ASSERT_TRUE(walker->readFolder(t.bytes(), false, top));
    const auto topEntries = byName(top);
    ASSERT_TRUE(topEntries.count("dangling"));
    EXPECT_FALSE(topEntries.at("dangling").isDir);
    // "gone" has been removed and the dangling junction counts as a file, so only "sub" is left.
    EXPECT_EQ(subdirectoryNames(t.root), std::vector<std::string>{"sub"});
}

TEST(DirWin, SymbolicLinksAreDescribedByTarget)
{
    TempTree t;
    t.folder(L"sub");
    t.file(L"target.txt", "123456789");
    t.setTime(L"target.txt", 1500000000);
    const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // Systems that do not know the unprivileged flag reject the call, so it is tried again without
    // it. The error shown in the skip message is that of the second try.
    if (!CreateSymbolicLinkW(t.at(L"filelink").c_str(), t.at(L"target.txt").c_str(), unprivileged)
        && !CreateSymbolicLinkW(t.at(L"filelink").c_str(), t.at(L"target.txt").c_str(), 0))
        GTEST_SKIP() << "this system makes no symbolic links here (error " << GetLastError() << ")";
    if (GetFileAttributesW(t.at(L"filelink").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "CreateSymbolicLinkW reports success but makes no link (a stub here)";
    // Windows fixes at creation whether a link is one to a file or to a folder, so this one needs
    // the directory flag.
    ASSERT_TRUE(CreateSymbolicLinkW(t.at(L"dirlink").c_str(), t.at(L"sub").c_str(),
                                    SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged)
                || CreateSymbolicLinkW(t.at(L"dirlink").c_str(), t.at(L"sub").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));

    auto walker = makeSystemDirWalker();
    DirListing listing;
    ASSERT_TRUE(walker->readFolder(t.bytes(), false, listing));
    const auto entries = byName(listing);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_FALSE(entries.at("filelink").isDir);
    // The link's own find data would give no useful size, so 9, the length of "123456789", can
    // only come from following it.
    EXPECT_EQ(entries.at("filelink").size, 9) << "the target's size, not the link's";
    EXPECT_EQ(entries.at("filelink").mtime, 1500000000);
    EXPECT_TRUE(entries.at("dirlink").isDir);
}

}  // namespace
}  // namespace qm::platform

// Quillmark tests — what the report tests share: the tree on disk as the entries a report should
// give back, and hand-made workbooks.
#pragma once

#include "CliRun.h"

#include "report/ReportReader.h"

#include <QString>

#include <zip.h>

#include <map>
#include <set>
#include <tuple>

namespace qm::test {

// An entry as the report should show it: the path's names as the report's text gives them back
// (bytes that are no UTF-8 as U+FFFD), folder or file, depth, and a file's size.
struct Expected {
    std::string path;
    EntryKind kind;
    int depth;
    std::optional<std::uint64_t> size;
    auto operator<=>(const Expected &) const = default;
};

inline std::string shownBytes(const std::string &name)
{
    return QString::fromUtf8(name.data(), qsizetype(name.size())).toStdString();
}

// Every entry below `root` (the command lists them all with --all).
inline std::set<Expected> treeOnDisk(const fs::path &root, bool withSizes)
{
    std::set<Expected> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string path;
        for (const fs::path &part : fs::relative(it->path(), root)) {
            if (!path.empty())
                path += '/';
            path += shownBytes(part.string());
        }
        const bool folder = it->is_directory();
        std::optional<std::uint64_t> size;
        if (!folder && withSizes)
            size = it->file_size();
        out.insert({path, folder ? EntryKind::Folder : EntryKind::File, it.depth() + 1, size});
    }
    return out;
}

inline std::set<Expected> entriesOf(const Report &report)
{
    std::set<Expected> out;
    for (const ReportEntry &e : report.entries)
        out.insert({e.path, e.kind, e.depth, e.size});
    return out;
}

// A zip of the given parts, deflated, written to `file`.
inline void writeZip(const fs::path &file, const std::map<std::string, std::string> &parts)
{
    int error = 0;
    zip_t *zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const auto &[name, bytes] : parts) {
        zip_source_t *source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(zip), 0);
}

// The parts of a one-sheet workbook around `sheetData` (the rows) and, when given, shared strings.
inline std::map<std::string, std::string> workbookParts(const std::string &sheetData, const std::string &shared = {})
{
    std::map<std::string, std::string> parts{
        {"xl/workbook.xml",
         R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
         R"(<sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
         R"(</Relationships>)"},
        {"xl/worksheets/sheet1.xml",
         R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
             + sheetData + "</sheetData></worksheet>"},
    };
    if (!shared.empty()) {
        std::string &rels = parts["xl/_rels/workbook.xml.rels"];
        rels.insert(rels.rfind("</Relationships>"),
                    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)");
        parts["xl/sharedStrings.xml"] =
            R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" + shared
            + "</sst>";
    }
    return parts;
}

}  // namespace qm::test

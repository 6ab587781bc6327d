// Quillmark — the totals below each folder and the summary of the searched folders.
#include "report/TreeTotals.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace qm {

namespace {

// The extension as the search's filter tells it: after the last '.' that is not the name's
// first character, ASCII upper-cased; "" when there is none.
std::string extensionOf(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    std::string ext(name.substr(dot + 1));
    for (char &c : ext)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return ext;
}

void addNewest(std::optional<std::int64_t> &newest, std::optional<std::int64_t> time)
{
    if (time && (!newest || *time > *newest))
        newest = time;
}

void addTotals(FolderTotals &into, const FolderTotals &from)
{
    into.bytes += from.bytes;
    into.files += from.files;
    into.folders += from.folders;
    addNewest(into.newest, from.newest);
}

}  // namespace

QString totalSizeHeading()
{
    return u"合計サイズ"_s;
}

QString totalFilesHeading()
{
    return u"ファイル数"_s;
}

std::vector<TreeSummary::Extension> TreeSummary::extensionsByBytes() const
{
    std::vector<Extension> list;
    list.reserve(extensions.size());
    for (const auto &[name, ext] : extensions)
        list.push_back(ext);
    // The map gives them by name; a stable sort keeps that order among equals.
    std::stable_sort(list.begin(), list.end(), [](const Extension &a, const Extension &b) { return a.bytes > b.bytes; });
    return list;
}

void TreeSummary::offerLargest(const Folder &folder)
{
    if (largest.size() == kLargestFolders && folder.totals.bytes <= largest.back().totals.bytes)
        return;
    // After every folder of as many bytes: the one listed first stays first.
    const auto at = std::upper_bound(largest.begin(), largest.end(), folder.totals.bytes,
                                     [](std::uint64_t bytes, const Folder &f) { return bytes > f.totals.bytes; });
    largest.insert(at, folder);
    if (largest.size() > kLargestFolders)
        largest.pop_back();
}

void TreeSummary::add(const TreeSummary &other)
{
    for (const auto &[name, ext] : other.extensions) {
        Extension &mine = extensions[name];
        mine.name = name;
        mine.files += ext.files;
        mine.bytes += ext.bytes;
    }
    topLevel.insert(topLevel.end(), other.topLevel.begin(), other.topLevel.end());
    for (const Folder &folder : other.largest)
        offerLargest(folder);
}

void TreeTotals::beginRoot(std::string label)
{
    if (m_inRoot)
        endRoot();
    m_label = std::move(label);
    m_path = m_label;
    m_open.clear();
    m_direct = {};
    m_inRoot = true;
}

void TreeTotals::countFile(std::string_view name, std::uint64_t bytes)
{
    TreeSummary::Extension &ext = m_summary.extensions[extensionOf(name)];
    if (ext.files == 0)
        ext.name = extensionOf(name);
    ++ext.files;
    ext.bytes += bytes;
}

void TreeTotals::add(std::int64_t key, int depth, std::string_view name, bool folder,
                     std::optional<std::uint64_t> size, std::optional<std::int64_t> mtime)
{
    if (!m_inRoot)
        beginRoot();
    // A row at this depth ends every folder at it or below.
    while (!m_open.empty() && int(m_open.size()) >= depth)
        closeInnermost();
    FolderTotals &parent = m_open.empty() ? m_direct : m_open.back().totals;
    if (!folder) {
        ++parent.files;
        parent.bytes += size.value_or(0);
        addNewest(parent.newest, mtime);
        countFile(name, size.value_or(0));
        return;
    }
    // A folder deeper than the chain (which a search never gives) hangs below the innermost one.
    Open open;
    open.key = key;
    open.totals.newest = mtime;
    if (!m_path.empty())
        m_path += '/';
    m_path += name;
    open.pathLength = m_path.size();
    m_open.push_back(open);
}

void TreeTotals::closeInnermost()
{
    const Open done = m_open.back();
    m_open.pop_back();
    if (m_done)
        m_done(done.key, done.totals);
    const TreeSummary::Folder folder{m_path.substr(0, done.pathLength), done.totals};
    m_summary.offerLargest(folder);
    if (m_open.empty()) {
        // A top-level folder: the searched folder's direct files stay apart from it.
        m_summary.topLevel.push_back({folder, false});
        m_path.resize(m_label.size());
        return;
    }
    addTotals(m_open.back().totals, done.totals);
    ++m_open.back().totals.folders;
    m_path.resize(m_open.back().pathLength);
}

void TreeTotals::endRoot()
{
    if (!m_inRoot)
        return;
    while (!m_open.empty())
        closeInnermost();
    // The files directly in the searched folder, apart from its folders.
    if (m_direct.files > 0)
        m_summary.topLevel.push_back({{m_label, m_direct}, true});
    m_inRoot = false;
}

}  // namespace qm

// Quillmark — quillmark-export: the sheet names of several folders and the folders that overlap.
#include "ReportFolders.h"

#include "os/PathRules.h"
#include "text/PathText.h"
#include "workbook/SheetName.h"

#include <QRegularExpression>

#include <filesystem>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace qm::cli {

namespace {

// The sheet of a root that leaves no name: "/" on POSIX systems.
constexpr char16_t kRootSheet[] = u"ルート";

// What names a folder's sheet: its last name; a root's parts (a drive letter, a server and share)
// joined by spaces.
QString sheetWanted(const std::string &root)
{
    const fs::path path = bytesPath(root);
    if (!platform::isRoot(path))
        return pathText(path.filename());
    QStringList parts = pathText(path).split(QRegularExpression(u"[\\\\/:]+"_s), Qt::SkipEmptyParts);
    return parts.join(u' ');
}

// The folder as the system finally resolves it (links followed), as text to compare; the clean
// path itself when that fails.
std::string resolved(const std::string &root)
{
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(bytesPath(root), ec);
    return ec ? root : pathString(real);
}

// Whether `inner` is `outer` or lies below it.
bool within(const std::string &inner, const std::string &outer)
{
    if (!inner.starts_with(outer))
        return false;
    if (inner.size() == outer.size() || outer.size() <= platform::rootLength(outer))
        return true;
    return inner[outer.size()] == platform::pathSeparator();
}

}  // namespace

std::vector<ReportFolder> reportFolders(const std::vector<std::string> &roots)
{
    std::vector<ReportFolder> folders;
    std::vector<std::u16string> taken;
    for (const std::string &root : roots) {
        const std::u16string wanted = sheetWanted(root).toStdU16String();
        std::u16string name = platform::uniqueSheetName(wanted, taken, kRootSheet);
        taken.push_back(name);
        folders.push_back({root, std::move(name)});
    }
    return folders;
}

std::optional<QString> overlapRefusal(const std::vector<std::string> &roots)
{
    std::vector<std::string> real;
    for (const std::string &root : roots)
        real.push_back(resolved(root));
    for (std::size_t i = 0; i < real.size(); ++i)
        for (std::size_t j = 0; j < real.size(); ++j) {
            if (i == j || !within(real[j], real[i]))
                continue;
            const QString outer = QString::fromUtf8(roots[i]), inner = QString::fromUtf8(roots[j]);
            if (real[i] == real[j])
                return u"フォルダー「%1」と「%2」は同じフォルダーです。一度だけ指定してください。"_s.arg(outer, inner);
            return u"フォルダー「%1」は「%2」の中にあります。重なるフォルダーは一緒に指定できません。"_s.arg(inner, outer);
        }
    return std::nullopt;
}

}  // namespace qm::cli

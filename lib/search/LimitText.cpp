// Quillmark — the notices of a search that stopped at a limit.
#include "search/LimitText.h"

#include "search/FolderRule.h"

namespace qm {

using namespace Qt::Literals::StringLiterals;

QString rowLimitText(int rows)
{
    return u"検索結果が %1 行に達したため、以降のフォルダーとファイルは一覧に含まれていません。"_s.arg(rows);
}

QString depthLimitText()
{
    return u"フォルダーの階層が %1 に達したため、それより深いフォルダーの中は一覧に含まれていません。"_s.arg(
        kMaxSearchDepth);
}

}  // namespace qm

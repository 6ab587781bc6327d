// Quillmark — why a file could not be read back as a report.
#include "report/ReportError.h"

#include "text/PathText.h"

using namespace Qt::Literals::StringLiterals;

namespace qm {

namespace {

// Words one failure twice from the same file, problem, line and detail. The English text is built
// once, while the exception is constructed, and kept by std::runtime_error for what(); the
// Japanese one is put together from the members at each message() call. Each wording has its own
// switch over ReportProblem, so a new enumerator needs a case in both.
const char *englishOf(ReportProblem problem)
{
    switch (problem) {
    case ReportProblem::EmptyFile: return "the file is empty";
    case ReportProblem::NotReport: return "not a Quillmark report";
    case ReportProblem::DamagedZip: return "the workbook's zip is damaged";
    case ReportProblem::MissingPart: return "a part of the workbook is missing";
    case ReportProblem::BadXml: return "a part of the workbook is no well-formed XML";
    case ReportProblem::TooLarge: return "past a limit of the report reader";
    case ReportProblem::BadCsv: return "the CSV breaks RFC 4180";
    case ReportProblem::BlankRow: return "a blank row";
    case ReportProblem::DepthJump: return "a row more than one level deeper than the row above";
    case ReportProblem::UnderFile: return "a row below a file's row";
    case ReportProblem::StrayCell: return "a cell in no depth's column";
    case ReportProblem::AncestorsDiffer: return "repeated folder names differ from the rows above";
    case ReportProblem::MarkerDiffers: return "a folder row without the report's folder marker";
    case ReportProblem::BadJsonl: return "a line that is no entry of a JSON Lines report";
    case ReportProblem::SeveralFolders: return "the report of several folders";
    }
    // Reached only by a value with no case above; without a default label, compilers that check
    // enum switches can point out a forgotten enumerator.
    return "unknown";
}

std::string englishText(const std::filesystem::path &file, ReportProblem problem, int line, const QString &detail)
{
    std::string text = pathString(file) + ": " + englishOf(problem);
    if (line > 0)
        text += " (row " + std::to_string(line) + ")";
    if (!detail.isEmpty())
        text += ": " + detail.toStdString();
    return text;
}

}  // namespace

// The base class is initialized before the members, so englishText still reads file and detail
// whole; only afterwards are they moved from.
ReportError::ReportError(std::filesystem::path file, ReportProblem problem, int line, QString detail)
    : std::runtime_error(englishText(file, problem, line, detail)), m_file(std::move(file)), m_problem(problem),
      m_line(line), m_detail(std::move(detail))
{
}

QString ReportError::message() const
{
    const QString row = QString::number(m_line);
    QString cause;
    switch (m_problem) {
    case ReportProblem::EmptyFile:
        cause = u"ファイルが空です"_s;
        break;
    case ReportProblem::NotReport:
        cause = u"クイルマークが書き出したワークブック（.xlsx）や CSV ではありません（1 行目が見出し「Tree 1」「Tree 2」…ではありません）"_s;
        break;
    case ReportProblem::DamagedZip:
        cause = u"ワークブックが壊れています（途中で切れているか、別のデータで上書きされています）"_s;
        break;
    case ReportProblem::MissingPart:
        cause = u"ワークブックに必要な部分「%1」がありません（壊れているか、ワークブックではありません）"_s.arg(m_detail);
        break;
    case ReportProblem::BadXml:
        cause = u"ワークブックの中の「%1」が壊れています"_s.arg(m_detail);
        break;
    case ReportProblem::TooLarge:
        cause = u"%1。壊れたファイルか、読み込める大きさを超えています"_s.arg(m_detail);
        break;
    case ReportProblem::BadCsv:
        // Both values go in through one arg call, which replaces in a single pass, so a "%1"
        // inside the detail stays as it is.
        cause = u"CSV の形式が正しくありません（%1 行目、%2）"_s.arg(row, m_detail);
        break;
    case ReportProblem::BlankRow:
        cause = u"%1 行目が空です。検索結果の一覧には空の行はありません"_s.arg(row);
        break;
    case ReportProblem::DepthJump:
        cause = u"%1 行目の名前が、上の行より 2 階層以上深い列にあります"_s.arg(row);
        break;
    case ReportProblem::UnderFile:
        cause = u"%1 行目が、ファイルの行のすぐ下の階層にあります（ファイルの中には何も入りません）"_s.arg(row);
        break;
    case ReportProblem::StrayCell:
        cause = u"%1 行目の %2 列目に、どの階層にも当てはまらないセルがあります"_s.arg(row, m_detail);
        break;
    case ReportProblem::AncestorsDiffer:
        cause = u"%1 行目の上位フォルダーの名前が、上の行のフォルダーと合いません"_s.arg(row);
        break;
    case ReportProblem::MarkerDiffers:
        // The detail picks the wording: empty, the name lacks any marked form; otherwise it is the
        // marker the other folders carry, and is quoted.
        cause = m_detail.isEmpty()
                    ? u"%1 行目のフォルダー名が、前後に印の付いた形（「* 名前 *」など）ではありません"_s.arg(row)
                    : u"%1 行目のフォルダー名に、ほかのフォルダーと同じ印「%2」が付いていません"_s.arg(row, m_detail);
        break;
    case ReportProblem::BadJsonl:
        cause = u"JSON Lines の %1 行目が検索結果の行ではありません（%2）"_s.arg(row, m_detail);
        break;
    case ReportProblem::SeveralFolders:
        // The count may be unknown: the JSON Lines reader throws at the first line naming its
        // folder, without a detail. The parentheses let both openings share the ending.
        cause = (m_detail.isEmpty() ? u"複数のフォルダーを"_s : u"%1 個のフォルダーを"_s.arg(m_detail)) +
                u"まとめて書き出した結果です。比べられるのは 1 つのフォルダーの結果だけです"_s;
        break;
    }
    // The cause is appended after arg has run, so a "%1" in its detail is not replaced by the
    // path.
    return u"ファイル「%1」を以前の検索結果として読み込めません。\n原因："_s.arg(pathText(m_file)) + cause;
}

}  // namespace qm

// Quillmark — errors in the words the windows show them.
#include "text/ErrorText.h"

#include "text/PathText.h"
#include "os/FileError.h"

#include <cerrno>
#include <new>
#include <optional>
#include <system_error>

using namespace Qt::Literals::StringLiterals;

namespace qm {

namespace {
// Our own text of a FileFailure or an errno value; nullopt for any other number.
std::optional<QString> ownCause(int cause)
{
    // Platform codes and errno values share this switch, so their numbers must stay distinct: two
    // equal case labels do not compile.
    switch (cause) {
    case platform::kNotRegularFile: return u"通常のファイルではありません"_s;
    case platform::kUnstorableText: return u"ファイルに保存できない文字（改行など）を含んでいます"_s;
    case platform::kNoSuchDrive: return u"そのようなドライブはありません"_s;
    case platform::kWorkbookFailed: return u"ワークブックを作成できませんでした"_s;
    case platform::kIncompleteFile: return u"書き込んだファイルが不完全です（ディスクの空き不足など）"_s;
    case platform::kLibraryMissing: return u"ワークブックの作成に必要なライブラリがないか、壊れています"_s;
    case platform::kNoAnswer: return u"応答がありません（接続できないネットワーク上のフォルダーなど）"_s;
    case platform::kNoHomeFolder: return u"ホームフォルダーが分かりません（環境変数にもユーザー情報にもありません）"_s;
    case platform::kNotPrivate: return u"本人専用のフォルダーではありません（他のユーザーの所有、リンク、または他のユーザーも書き込めます）"_s;
    case platform::kReplacedMeanwhile: return u"書き込みの間に、ほかのプログラムがその名前に別のファイルを置きました"_s;
    case platform::kNoSpreadsheetProgram: return u"このプログラムも、ワークブックのファイルを開くほかのプログラムもインストールされていません"_s;
    case platform::kProgramBusy: return u"プログラムが使用中で、受け付けられませんでした（セルの編集中か、ダイアログが開いています）。編集を終えるかダイアログを閉じてから、もう一度お試しください"_s;
#ifdef EPIPE
    case EPIPE: return u"読み手のいないパイプです（出力を受け取るプログラムが終了しました）"_s;
#endif
    case EPERM: return u"操作は許可されていません"_s;
    case ENOENT: return u"そのようなファイルやディレクトリはありません"_s;
    case EIO: return u"入出力エラーです"_s;
    case ENXIO: return u"そのようなデバイスやアドレスはありません"_s;
    case ENOMEM: return u"メモリーが足りません"_s;
    case EACCES: return u"アクセスが拒否されました"_s;
    case EBUSY: return u"デバイスもしくはリソースが使用中です"_s;
    case EEXIST: return u"ファイルが既に存在します"_s;
    case EXDEV: return u"別のデバイスをまたぐリンクはできません"_s;
    case ENODEV: return u"そのようなデバイスはありません"_s;
    case ENOTDIR: return u"ディレクトリではありません"_s;
    case EISDIR: return u"ディレクトリです"_s;
    case EINVAL: return u"無効な引数です"_s;
    // The limit for the whole system and the one for this process get the same words.
    case ENFILE:
    case EMFILE: return u"開いているファイルが多すぎます"_s;
    case ETXTBSY: return u"ファイルが使用中です"_s;
    case EFBIG: return u"ファイルが大きすぎます"_s;
    case ENOSPC: return u"デバイスに空き領域がありません"_s;
    case EROFS: return u"読み込み専用のファイルシステムです"_s;
    case ENAMETOOLONG: return u"ファイル名が長すぎます"_s;
    case ELOOP: return u"シンボリックリンクの階層が多すぎます"_s;
#ifdef EDQUOT  // not every C library has these two (Windows has neither)
    case EDQUOT: return u"ディスク使用量の制限を超えました"_s;
#endif
    case ENOEXEC: return u"実行できる形式ではありません"_s;
    case EAGAIN: return u"リソースが一時的に利用できません"_s;
    case ETIMEDOUT: return u"接続がタイムアウトしました"_s;
#ifdef ESTALE
    case ESTALE: return u"ファイルハンドルが古くなっています（ネットワークのファイルシステム）"_s;
#endif
    // Lets japaneseCause fall back to showing the bare number.
    default: return std::nullopt;
    }
}
}  // namespace

// Tries three sources in turn: the system's message, the texts above, then the number alone. The
// last prints the cause as it was passed in, not the errno value it was mapped to, so an unknown
// 4321 shows as 4321. Causes of zero or below skip the mapping and reach ownCause unchanged.
QString japaneseCause(int cause)
{
    if (const auto system = platform::japaneseSystemMessage(cause))
        return QString::fromStdString(*system);
    // Our own texts go by errno value; a system error number without one keeps its own number.
    if (const auto own = ownCause(cause > 0 ? platform::errnoOfSystemError(cause) : cause))
        return *own;
    return u"システムエラー（番号 %1）"_s.arg(cause);
}

QString japaneseErrorText(const std::exception &error)
{
    // Tested first because a FileError is also a std::runtime_error and would otherwise end in the
    // general sentence at the bottom, without its operation and cause in Japanese.
    if (const auto *file = dynamic_cast<const platform::FileError *>(&error)) {
        const QString path = pathText(file->file());
        // There is no default case, so compilers that check enum switches can report an operation
        // added without a sentence; until it has one, the message would begin with the cause line.
        QString what;
        switch (file->op()) {
        case platform::FileOp::Read:
            what = u"ファイル「%1」を読み込めません。"_s.arg(path);
            break;
        case platform::FileOp::Write:
        case platform::FileOp::WriteKey: {
            // A registry key is no file; a value in it is named when there is one.
            const QString place = (file->op() == platform::FileOp::WriteKey ? u"レジストリのキー「%1」"_s
                                                                           : u"ファイル「%1」"_s)
                                      .arg(path);
            // The arg call binds to the literal beside it, not to the whole sum, so a "%1" inside
            // the path is left alone when the value's name is filled in. The name is UTF-8, as the
            // key stores pass it, which is what fromStdString expects.
            what = file->subject().empty()
                       ? place + u"に書き込めません。"_s
                       : place + u"に値「%1」を書き込めません。"_s.arg(QString::fromStdString(file->subject()));
            break;
        }
        case platform::FileOp::ReadFolder:
            what = u"フォルダー「%1」を開けません。"_s.arg(path);
            break;
        case platform::FileOp::CreateFolder:
            what = u"フォルダー「%1」を作成できません。"_s.arg(path);
            break;
        case platform::FileOp::Start:
            what = u"プログラム「%1」を起動できません。"_s.arg(path);
            break;
        case platform::FileOp::HandOver:
            what = u"プログラム「%1」に検索結果を渡せません。"_s.arg(path);
            break;
        }
        return what + u"\n原因："_s + japaneseCause(file->cause());
    }
    // Has its own sentence because this exception carries no code to look up.
    if (dynamic_cast<const std::bad_alloc *>(&error))
        return u"メモリーが足りません。"_s;
    // Only these two categories use errno or system error numbers. Others count on their own:
    // std::io_errc::stream is 1, which on Linux would be read as EPERM, so such errors go on to
    // the last line and show their what() text.
    if (const auto *system = dynamic_cast<const std::system_error *>(&error);
        system && (system->code().category() == std::generic_category()
                   || system->code().category() == std::system_category()))
        return u"処理を続けられません。\n原因："_s + japaneseCause(system->code().value());
    return u"処理を続けられません。\n（%1）"_s.arg(QString::fromUtf8(error.what()));
}

// Rethrowing is the standard way to learn what an exception_ptr holds. The pointer must not be
// null, as std::rethrow_exception requires.
QString japaneseErrorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // Caught by reference, so the object keeps its real type and the casts in the other
        // overload can find it.
        return japaneseErrorText(e);
    } catch (...) {
        // Reached by a thrown int or string, for example, which has no what() to show.
        return u"原因不明のエラーが発生しました。"_s;
    }
}

}  // namespace qm

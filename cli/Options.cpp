// Quillmark — quillmark-export: the options, one table of their names, whether each takes a
// value and what it sets, read by one loop.
#include "Options.h"

#include "ExportCommand.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

using namespace Qt::Literals::StringLiterals;

namespace qm::cli {

// Turns the command line into one Options value, or into a usage message on standard error and
// nullopt. parseArguments goes through the arguments once: operands collect as folders, each
// option is looked up in kOptions, and the setter of its rule checks the value and stores it in
// Options. Rules that need several options or the folder list together wait for checked, which
// runs after the last argument. Setters return a refusal as text and leave the printing to bad, so
// the first fault ends the parse with one message. The text of --help is separate from the table,
// so a new option has to be added to both.
extern const char kHelp[] = R"(使い方: quillmark-export [オプション] フォルダー [-o ファイル]
        quillmark-export [オプション] フォルダー フォルダー... -o ファイル

フォルダーの下のフォルダーとファイルを、クイルマークのウィンドウの「Excel」と同じ
ワークブック（.xlsx）か CSV に書き出します。設定はウィンドウの設定ファイル
（Quillmark.ini）から読み、次のオプションでその回だけ変えられます。

フォルダーを複数指定すると、一つのファイルにまとめます（-o が必要）。xlsx はフォルダーごとに
そのフォルダー名のシート、csv は 1 列目「フォルダー」に、jsonl は各行の "root" に検索した
フォルダー（絶対パス）が入ります。行数の上限はフォルダーごとです。同じフォルダーや、ほかの
フォルダーの中のフォルダーは指定できません。どれか一つでも検索できなければ何も書き出しません。

  -o, --output ファイル   書き出すファイル（既定: フォルダー名.xlsx、現在のフォルダーに）。
                          - なら標準出力へ（CSV と jsonl は行ごとに、xlsx はでき上がってから）
      --force             読み込み専用の前回のファイルも置き換える
      --format xlsx|csv|jsonl
                          形式（既定: ファイル名の拡張子 .csv なら csv、.jsonl なら jsonl、
                          ほかは xlsx）。jsonl は 1 行に一つの JSON（下の説明）
      --ext 一覧          拡張子をカンマ区切りで（例: DLL,PAS）
      --all               すべてのファイル（*.*）
      --times, --no-times 日時とサイズを出す／出さない（jsonl は設定ファイルによらず出し、
                          --no-times のときだけ出さない）
      --ancestors, --no-ancestors
                          上位フォルダー名を各行に繰り返す／繰り返さない
      --marker 文字列     フォルダー名の前後に付ける印
      --max-rows N        書き出す行数の上限（既定: xlsx は 1048575、csv と jsonl は無制限）
      --timeout 秒        応答しないフォルダーをその秒数で諦める（行は残し、中は見ない）
      --no-follow         フォルダーへのリンクをたどらない（行は残す）
      --compare 以前の結果
                          以前に書き出した検索結果（xlsx、csv、jsonl）と比べ、各行に状態を付ける
                          （下の説明）
      --changes-only      --compare で、変化した行とその上位フォルダーの行だけを書き出す
      --totals            各フォルダーの行に、その下のすべてのファイルの合計サイズと
                          ファイル数を付ける（最後の 2 列、jsonl は "total_size" と
                          "total_files"。下の説明）
      --summary           xlsx に「集計」シートを加える（拡張子ごと、最上位のフォルダーごと、
                          合計サイズの大きいフォルダー 20 個）
      --hyperlinks        名前のセルから各ファイル・フォルダーへのリンク（file: URL）
      --relative-links    リンクをワークブックからの相対パスにする
      --outline           行を階層ごとにグループ化する（8 階層目より深い行はレベル 7）
      --freeze            見出し行を固定する
      --filter            見出し行にオートフィルターを付ける
  -q, --quiet             進行状況を表示しない
  -h, --help              この説明を表示する
      --version           版を表示する

合計（--totals、--summary）: 数えるのは一覧に載るファイル（--ext で選んだ拡張子のもの。
--all ならすべて）で、リンクは指す先のサイズで、一覧に載るとおり一度ずつ数えます。サイズが
要るので日時とサイズを出します（--no-times とは同時に指定できません）。各フォルダーの合計は
その中の検索が終わるまで分からないので、標準出力（-o -）へは終わりにまとめて出します。
--compare とは今のところ同時に指定できません。

終了コード: 0 完了、2 使い方の誤り、3 フォルダーを検索できない、4 ファイルに書き込めない、
5 行数の上限で打ち切った（それまでの行は書き出す）、6 完了したが読めないフォルダーがあった
（ファイルは書き出す）、130 中断（Ctrl-C、ファイルは残さない）。二つ当てはまるときは
130、4、3、6、5 の順に先のものになります。

リンク: フォルダーへのリンクのうち、検索するフォルダーの中を指すものはたどらず、その
フォルダーは元の場所に一度だけ載ります。一度入ったフォルダーには、どの道からも二度と入り
ません（同じデバイスと i ノード）。-o のファイルがリンクなら、リンクそのものを置き換えます。

jsonl: 1 行に一つの JSON オブジェクト（UTF-8、LF 区切り）。検索するフォルダー自身の行はなく、
その直下の項目から CSV と同じ行が同じ順に並びます。
  path        フォルダーの下のパス（名前の区切りはどのシステムでも /）
  kind        "folder" か "file"（リンクは指す先で。指す先のないリンクは "file"）
  depth       path の名前の数（フォルダー直下が 1、CSV で名前が入る列の番号）
  size        ファイルのバイト数（フォルダーにはない）
  time        更新日時、ISO 8601 のローカル時刻とその日の UTC との差（2026-12-18T11:22:33+09:00）
  link        リンクだけ: リンクの中身（読めなければ null）
  error       読めなかった（応答しなかった）フォルダーだけ: 標準エラーに出るのと同じ言葉で、その理由
  path_bytes  UTF-8 でない名前を含む行だけ: 元のバイトの Base64（path の該当バイトは U+FFFD）。
              link_bytes はリンクの中身について同じ
size と time はシステムが示さなかった項目（応答しないフォルダーの中など）にはありません。
--marker、--ancestors、--hyperlinks、--relative-links、--outline、--freeze、--filter は、CSV と
同じく jsonl には効きません。

比較（--compare）: 項目はフォルダーの下のパスで見分けます。状態は 追加、削除（以前の結果にだけ
ある項目。そのフォルダーの今回の項目の後に、以前の順で並びます）、変更（サイズか日時が違う）、
変化なし。日時は以前の結果の細かさで比べます（xlsx と csv は書かれたままのローカル時刻の分、
jsonl は UTC との差つきの秒）。以前の結果に日時がなければ、あるかないかだけを比べます。
csv では 1 列目「状態」に 追加、削除、変更 が入り、変化なしは空です。xlsx も 1 列目が「状態」で、
続く「前回の日時」「前回のサイズ」に変更の行の以前の日時とサイズが入ります。追加の行は薄い緑、
変更は薄い黄、削除は薄い灰に灰色の文字です。2 枚目のシート「比較」に下のまとめが入ります。jsonl では各行に
"state"（"added"、"removed"、"changed"、"unchanged"）が付き、変更と削除の行には以前の
"old_size" と "old_time"（以前の結果に書かれたままの形）も付きます。比較には日時とサイズが
要るので、--no-times のないかぎり日時とサイズを出します。csv と xlsx の結果には UTF-8 でない
名前の元のバイトがないため（U+FFFD で表示）、そのバイトだけが違う名前は同じ項目とみなされます。
jsonl の結果なら元のバイトで比べます。比較した結果も、次の --compare の以前の結果に使えます
（削除の行は読み飛ばします。--changes-only の結果は一覧の一部なので使えません）。
終わりに標準エラーへ、両方の日付、追加・削除・変更の件数とバイト数、最上位のフォルダーごとの
件数、直下のファイルが最も増えたフォルダー 20 個を出します（-q なら出しません）。
以前の結果が読めないか検索結果でないときは、使い方の誤り（2）で、ファイルは書き出しません。
)";

namespace {

// The longest --timeout, about eleven and a half days: longer than anyone waits on a share in one
// run, so a larger number is a slip (milliseconds, say) and refused like any other bad value.
constexpr double kMostTimeoutSeconds = 1e6;
// Passed to strtoll as the base, so a leading zero means nothing special: "010" is ten, where base
// 0 would read it as octal eight.
constexpr int kDecimal = 10;
// The one short option with a value, which may follow it at once ("-oFILE").
constexpr std::string_view kShortOutput = "-o";

// What an option sets from its value (empty for a flag): nullopt, or the message of a value it
// refuses.
using Setter = std::optional<QString> (*)(Options &o, const std::string &value);

// One row of the table. takesValue decides in parseArguments whether the next argument is
// consumed, so a wrong value here would shift the reading of everything after the option.
struct OptionRule {
    std::array<std::string_view, 2> names;  // the second empty when there is one
    bool takesValue;
    Setter set;
};

// The member to set is a template argument, so each instance is a plain function that fits Setter
// and can stand in the table. A flag can only be turned on, and repeating it changes nothing.
template <bool Options::*Flag>
std::optional<QString> setFlag(Options &o, const std::string &)
{
    o.*Flag = true;
    return std::nullopt;
}

// --times / --no-times and the like: the option's name says which.
template <std::optional<bool> Options::*Choice, bool Value>
std::optional<QString> setChoice(Options &o, const std::string &)
{
    // The field stays nullopt until one of the pair is given, which keeps "not said" apart from
    // false. Of "--times --no-times" the later one wins, leaving false.
    o.*Choice = Value;
    return std::nullopt;
}

std::optional<QString> setOutput(Options &o, const std::string &value)
{
    o.output = value;
    return std::nullopt;
}

std::optional<QString> setFormat(Options &o, const std::string &value)
{
    // The names are matched exactly, in lower case. A refused value leaves o.format as it was,
    // though the parse ends then anyway.
    if (value == "xlsx")
        o.format = Format::Xlsx;
    else if (value == "csv")
        o.format = Format::Csv;
    else if (value == "jsonl")
        o.format = Format::Jsonl;
    else
        return u"--format には xlsx、csv、jsonl のどれかを指定してください: %1"_s.arg(QString::fromStdString(value));
    return std::nullopt;
}

std::optional<QString> setMaxRows(Options &o, const std::string &value)
{
    char *end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old error left here would make a
    // good number look refused.
    errno = 0;
    const long long n = std::strtoll(value.c_str(), &end, kDecimal);
    // `*end` catches trailing text ("12x" stops at the x), and errno catches what does not fit a
    // long long. The upper bound comes last: with a 32-bit int, kMostRows is 2147483645, so
    // 2147483646 is refused although it parsed well.
    if (value.empty() || *end || errno || n < 1 || n > kMostRows)
        return u"--max-rows には 1 以上の整数を指定してください: %1"_s.arg(QString::fromStdString(value));
    o.maxRows = n;
    return std::nullopt;
}

std::optional<QString> setTimeout(Options &o, const std::string &value)
{
    char *end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    // Written as !(seconds > 0) rather than seconds <= 0 because strtod also reads "nan", for
    // which every comparison is false; this form refuses it. "inf" parses too and fails the upper
    // limit. Fractions such as 0.5 are accepted.
    if (value.empty() || *end || !(seconds > 0) || seconds > kMostTimeoutSeconds)
        return u"--timeout には 0 より大きい秒数を指定してください: %1"_s.arg(QString::fromStdString(value));
    o.timeout = seconds;
    return std::nullopt;
}

std::optional<QString> setExt(Options &o, const std::string &value)
{
    o.ext = QString::fromStdString(value);
    return std::nullopt;
}

std::optional<QString> setCompare(Options &o, const std::string &value)
{
    // "--compare=" arrives here with an empty value, since parseArguments only reports a value
    // that is absent altogether.
    if (value.empty())
        return u"--compare には以前の検索結果のファイルを指定してください。"_s;
    o.compare = value;
    return std::nullopt;
}

std::optional<QString> setMarker(Options &o, const std::string &value)
{
    o.marker = QString::fromStdString(value);
    return std::nullopt;
}

constexpr bool kValue = true, kFlag = false;

// Where one name is given, the array's second element is value-initialised to an empty view, which
// findOption skips. The two options of an opposing pair share one Options field through setChoice.
// No name may appear in two rows: findOption returns the first match, so the later row would never
// be reached.
const OptionRule kOptions[] = {
    {{kShortOutput, "--output"}, kValue, setOutput},
    {{"--format"}, kValue, setFormat},
    {{"--max-rows"}, kValue, setMaxRows},
    {{"--timeout"}, kValue, setTimeout},
    {{"--ext"}, kValue, setExt},
    {{"--marker"}, kValue, setMarker},
    {{"--compare"}, kValue, setCompare},
    {{"--changes-only"}, kFlag, setFlag<&Options::changesOnly>},
    {{"--totals"}, kFlag, setFlag<&Options::totals>},
    {{"--summary"}, kFlag, setFlag<&Options::summary>},
    {{"--times"}, kFlag, setChoice<&Options::times, true>},
    {{"--no-times"}, kFlag, setChoice<&Options::times, false>},
    {{"--ancestors"}, kFlag, setChoice<&Options::ancestors, true>},
    {{"--no-ancestors"}, kFlag, setChoice<&Options::ancestors, false>},
    {{"--all"}, kFlag, setFlag<&Options::all>},
    {{"--hyperlinks"}, kFlag, setFlag<&Options::hyperlinks>},
    {{"--relative-links"}, kFlag, setFlag<&Options::relativeLinks>},
    {{"--outline"}, kFlag, setFlag<&Options::outline>},
    {{"--freeze"}, kFlag, setFlag<&Options::freeze>},
    {{"--filter"}, kFlag, setFlag<&Options::filter>},
    {{"--force"}, kFlag, setFlag<&Options::force>},
    {{"--no-follow"}, kFlag, setFlag<&Options::noFollow>},
    {{"-q", "--quiet"}, kFlag, setFlag<&Options::quiet>},
    {{"-h", "--help"}, kFlag, setFlag<&Options::help>},
    {{"--version"}, kFlag, setFlag<&Options::version>},
};

// Only whole names match: "--time" does not find "--times", and joined short flags such as "-qh"
// are unknown. The pointer leads into the static table and stays valid for the whole run; nullptr
// means no such option.
const OptionRule *findOption(std::string_view name)
{
    for (const OptionRule &rule : kOptions)
        if (rule.names[0] == name || (!rule.names[1].empty() && rule.names[1] == name))
            return &rule;
    return nullptr;
}

// A folder, not an option: "-" and the empty name among them.
bool isOperand(const std::string &arg)
{
    // An empty argument is let through as a folder so that checked can refuse it with a message of
    // its own instead of an unknown option.
    return arg == "-" || arg.empty() || arg[0] != '-';
}

// Cuts the value off "--name=value" and "-oVALUE", leaving the option's name in `arg`.
std::optional<std::string> cutInlineValue(std::string &arg)
{
    if (arg.starts_with("--")) {
        // The first "=" divides name and value, so "--marker=a=b" gives the value "a=b". "--ext="
        // gives an empty string, not nullopt, and so counts as a value given.
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            std::string value = arg.substr(eq + 1);
            arg.resize(eq);
            return value;
        }
    } else if (arg.size() > kShortOutput.size() && arg.starts_with(kShortOutput)) {
        // All that follows "-o" is the value, an equals sign included: "-o=x" names the file "=x".
        // The size test in the condition leaves a bare "-o" to take the next argument.
        std::string value = arg.substr(kShortOutput.size());
        arg = kShortOutput;
        return value;
    }
    return std::nullopt;
}

// Returning nullopt_t lets a caller write `return bad(...)` to print the message and hand back an
// empty optional in one step.
std::nullopt_t bad(const QString &text)
{
    say(text + u'\n' + usageHint());
    return std::nullopt;
}

// The checks once every argument is read.
std::optional<Options> checked(Options o, const std::vector<std::string> &folders)
{
    // Comes before the folder checks, so that --help and --version work without a folder. The
    // result then has folder and folders empty, and a caller must deal with these two flags first.
    if (o.help || o.version)
        return o;
    if (folders.empty())
        return bad(u"フォルダーを指定してください。"_s);
    for (const std::string &folder : folders)
        if (folder.empty())
            return bad(u"フォルダーの名前が空です（値のない変数かもしれません）。"_s);
    // Several folders have no one name for the file, and OLD lists one folder.
    if (folders.size() > 1 && !o.output)
        return bad(u"フォルダーを複数指定するときは、書き出すファイルを -o で指定してください。"_s);
    if (folders.size() > 1 && o.compare)
        return bad(u"--compare で比べられるのは一つのフォルダーだけです。フォルダーごとに実行してください。"_s);
    if (o.ext && o.all)
        return bad(u"--ext と --all は同時に指定できません。"_s);
    if (o.changesOnly && !o.compare)
        return bad(u"--changes-only は --compare と一緒に指定してください。"_s);
    // Only an explicit --no-times conflicts. With times unset this passes, and the choice is left
    // to whoever reads the options.
    if ((o.totals || o.summary) && o.times && !*o.times)
        return bad(u"--totals と --summary にはサイズが要るため、--no-times とは同時に指定できません。"_s);
    if ((o.totals || o.summary) && o.compare)
        return bad(u"--totals と --summary は今のところ --compare と同時に指定できません。"_s);
    // Done after all arguments are read, so --relative-links brings links along wherever it stands
    // on the command line.
    if (o.relativeLinks)
        o.hyperlinks = true;
    // front() relies on the check for an empty list above.
    o.folder = folders.front();
    o.folders = folders;
    return o;
}

}  // namespace

std::optional<Options> parseArguments(const std::vector<std::string> &argv)
{
    Options o;
    std::vector<std::string> folders;
    bool optionsEnd = false;
    // Starts at 1 because argv[0] is the program's name.
    for (std::size_t i = 1; i < argv.size(); ++i) {
        std::string arg = argv[i];
        if (optionsEnd || isOperand(arg)) {
            folders.push_back(arg);
            continue;
        }
        // Must be tested before the lookup, which would report "--" as unknown. After it
        // everything is a folder, so "-- -old" searches a folder named "-old"; a second "--" is a
        // folder as well.
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        const std::optional<std::string> inlineValue = cutInlineValue(arg);
        const QString name = QString::fromStdString(arg);
        const OptionRule *rule = findOption(arg);
        if (!rule)
            return bad(u"不明なオプションです: %1"_s.arg(name));
        std::string value;
        // An inline value goes first; otherwise the next argument is taken whatever it looks like,
        // so "--marker --all" makes "--all" the marker. The ++i keeps the loop from reading that
        // argument again.
        if (rule->takesValue && inlineValue)
            value = *inlineValue;
        else if (rule->takesValue && i + 1 < argv.size())
            value = argv[++i];
        else if (rule->takesValue)
            return bad(u"オプション %1 には値が必要です。"_s.arg(name));
        else if (inlineValue)
            return bad(u"オプション %1 は値を取りません。"_s.arg(name));
        if (const std::optional<QString> refused = rule->set(o, value))
            return bad(*refused);
    }
    return checked(std::move(o), folders);
}

}  // namespace qm::cli

// Quillmark — quillmark-export: its options, as the command line gives them.
#pragma once

#include <QString>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qm::cli {

enum class Format { Xlsx, Csv, Jsonl };

struct Options {
    std::string folder;  // the first of `folders`
    std::vector<std::string> folders;  // every folder given, in order; one sheet each in a workbook
    std::optional<std::string> output;
    std::optional<Format> format;
    std::optional<long long> maxRows;
    std::optional<QString> ext;
    bool all = false;
    std::optional<bool> times;
    std::optional<bool> ancestors;
    std::optional<QString> marker;
    bool hyperlinks = false;
    bool relativeLinks = false;
    bool outline = false;
    bool freeze = false;
    bool filter = false;
    bool quiet = false;
    bool force = false;
    bool noFollow = false;
    std::optional<double> timeout;
    std::optional<std::string> compare;  // the earlier report
    bool changesOnly = false;
    bool totals = false;   // each folder row's bytes and files below it
    bool summary = false;  // the workbook's sheet 「集計」
    bool help = false;
    bool version = false;
};

// The most data rows a run may ask for: the grid counts its rows in an int, and while a search
// runs it holds two rows more than it has written (the header and the row written next).
inline constexpr int kMostRows = std::numeric_limits<int>::max() - 2;

// The text of --help.
extern const char kHelp[];

// Parses the arguments (UTF-8, the program's name first); nullopt after a usage message. The
// first fault found, in the order of the arguments, is the one told.
std::optional<Options> parseArguments(const std::vector<std::string> &argv);

}  // namespace qm::cli

// Quillmark tests — a strict RFC 4180 reader for what the CSV writer produced: every record ends
// with CRLF; a field is plain (no comma, double quote, CR or LF) or quoted with its quotes
// doubled; anything else (a bare CR or LF outside quotes, a quote inside a plain field, text after
// a closing quote, an open quote at the end) is an error, said with its byte offset.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm::test {

using CsvRecords = std::vector<std::vector<std::string>>;

// The records, or the error as text.
inline std::variant<CsvRecords, std::string> readRfc4180(std::string_view text)
{
    CsvRecords records;
    std::size_t i = 0;
    auto error = [&](const char *what) {
        return std::variant<CsvRecords, std::string>(std::string(what) + " at byte " + std::to_string(i));
    };
    while (i < text.size()) {
        std::vector<std::string> record;
        for (;;) {
            std::string field;
            if (text[i] == '"') {
                ++i;
                for (;;) {
                    if (i >= text.size())
                        return error("quoted field not closed");
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field += text[i++];
                }
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                    if (text[i] == '"')
                        return error("double quote inside a plain field");
                    field += text[i++];
                }
            }
            record.push_back(std::move(field));
            if (i >= text.size())
                return error("record not ended by CRLF");
            if (text[i] == ',') {
                ++i;
                continue;
            }
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                i += 2;
                break;
            }
            return error(text[i] == '\r' || text[i] == '\n' ? "bare CR or LF outside quotes"
                                                            : "text after a closing quote");
        }
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace qm::test

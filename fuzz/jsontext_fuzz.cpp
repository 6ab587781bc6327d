// Quillmark — fuzzing the JSON Lines texts: any bytes as a name, made UTF-8 and written as a JSON
// string that a strict reader (QJsonDocument) reads back as exactly that text, escaped only where
// JSON needs it; Base64 of the bytes that decodes back to them.
#include "FuzzText.h"

#include "formats/JsonText.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

using qm::fuzz::show;

namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr std::size_t kQuotes = 2;
constexpr std::size_t kEscapedControl = 6;  // \u00XX

// The string alone, as the one element of an array (QJsonDocument reads no bare string).
QJsonValue readBack(const std::string &json, const std::string &what)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString('[' + json + ']'), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        qm::fuzz::fail(what.c_str(), error.errorString().toStdString() + "\n" + json);
    return doc.array().at(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes = qm::fuzz::bytesOf(data, size);
    const std::string text = qm::platform::validUtf8(bytes);

    // Only bytes that are not UTF-8 change, and what comes out is UTF-8.
    QM_FUZZ_CHECK(qm::platform::isValidUtf8(text), text);
    QM_FUZZ_CHECK(qm::platform::isValidUtf8(bytes) == (text == bytes), text);
    const QByteArray qtBytes(bytes.data(), qsizetype(bytes.size()));
    // Qt's decoder agrees on what is UTF-8.
    QM_FUZZ_CHECK(qm::platform::isValidUtf8(bytes) == (QString::fromUtf8(qtBytes).toUtf8() == qtBytes),
                  show(QString::fromUtf8(qtBytes)));

    std::string json;
    qm::platform::appendJsonString(json, text);
    const QJsonValue value = readBack(json, "the string reads as JSON");
    QM_FUZZ_CHECK(value.isString() && value.toString().toUtf8().toStdString() == text, json);
    // Nothing escaped but the quote, the backslash and the control characters.
    std::size_t expected = text.size() + kQuotes;
    for (const char c : text) {
        if (c == '"' || c == '\\')
            expected += 1;
        else if (static_cast<unsigned char>(c) < kFirstPrintable)
            expected += kEscapedControl - 1;
    }
    QM_FUZZ_CHECK(json.size() == expected, json);

    std::string base64;
    qm::platform::appendJsonBase64(base64, bytes);
    const QJsonValue encoded = readBack(base64, "the Base64 reads as JSON");
    QM_FUZZ_CHECK(encoded.isString() && encoded.toString().toLatin1() == qtBytes.toBase64(), base64);
    QM_FUZZ_CHECK(QByteArray::fromBase64(encoded.toString().toLatin1()) == qtBytes, base64);
    return 0;
}

/*
 * Converts unsent chat inputs to one JSON string and back. Encoding lists the rows in the order
 * given and refuses a result over the byte limit. Decoding checks the size, the document, the row
 * count and then each row, and returns the rows that are still young enough under keys rebuilt
 * from their ids. Broken data throws, while an expired row is merely skipped.
 */
#include "features/content_rooms/data/unsent_text_document.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_readers.h"
#include "shared/text/utf16.h"

Json UnsentTextRow::toJson() const
{
    Json json = Json::object();
    json["accountId"] = utf16::toUtf8(accountId);
    json["islandId"] = utf16::toUtf8(islandId);
    json["buildingId"] = utf16::toUtf8(buildingId);
    json["text"] = utf16::toUtf8(text);
    json["savedAt"] = utf16::toUtf8(savedAt.toUTC().toString(Qt::ISODateWithMs));
    // The key is left out when unset, not written as null, because decode accepts only a string
    // where the key is present.
    if (clientMessageId) {
        json["clientMessageId"] = utf16::toUtf8(*clientMessageId);
    }
    return json;
}

namespace unsent_text_document {

std::string encode(const Rows &rows)
{
    Json entries = Json::array();
    // The storage key is not written; decode derives it again from the three ids.
    for (const auto &[key, row] : rows) {
        entries.push_back(row.toJson());
    }
    Json document = Json::object();
    document["version"] = 1;
    document["entries"] = std::move(entries);
    std::string text = dumpJson(document);
    // Measured in UTF-8 bytes after encoding. No row is dropped to make it fit, so the caller has
    // to handle the error.
    if (qint64(text.size()) > maxBytes) {
        throw FormatError("Text draft size");
    }
    return text;
}

namespace {

// Returns a reference into the entry, valid only as long as the parsed document lives.
const std::string &stringField(const Json &entry, const char *key)
{
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) {
        throw FormatError("Text draft fields");
    }
    return it->get_ref<const std::string &>();
}

} // namespace

Rows decode(const std::optional<Json> &stored, const QDateTime &now)
{
    Rows rows;
    if (!stored || stored->is_null()) {
        return rows;
    }
    if (!stored->is_string()) {
        throw FormatError("Text draft schema");
    }
    const std::string &text = stored->get_ref<const std::string &>();
    // Checked before parsing, so an oversized text costs no parse.
    if (qint64(text.size()) > maxBytes) {
        throw FormatError("Text draft size");
    }
    const std::optional<Json> document = tryParseJson(text);
    if (!document || !document->is_object()) {
        throw FormatError("Text draft schema");
    }
    const auto version = document->find("version");
    const auto entries = document->find("entries");
    if (version == document->end() || !version->is_number_integer() || version->get<std::int64_t>() != 1 ||
        entries == document->end() || !entries->is_array()) {
        throw FormatError("Text draft schema");
    }
    // Counts the stored rows before the age filter, so expired ones count too.
    if (entries->size() > std::size_t(maxRows)) {
        throw FormatError("Text draft count");
    }
    for (const Json &entry : *entries) {
        if (!entry.is_object()) {
            throw FormatError("Text draft fields");
        }
        UnsentTextRow row;
        row.accountId = utf16::fromUtf8(stringField(entry, "accountId"));
        row.islandId = utf16::fromUtf8(stringField(entry, "islandId"));
        row.buildingId = utf16::fromUtf8(stringField(entry, "buildingId"));
        row.text = utf16::fromUtf8(stringField(entry, "text"));
        const std::string &savedAt = stringField(entry, "savedAt");
        if (const auto id = entry.find("clientMessageId"); id != entry.end()) {
            if (!id->is_string() || utf16::length(id->get_ref<const std::string &>()) > maxClientMessageIdLength) {
                throw FormatError("Text draft fields");
            }
            row.clientMessageId = utf16::fromUtf8(id->get_ref<const std::string &>());
        }
        if (codePointCount(row.text) > maxTextCodePoints) {
            throw FormatError("Text draft fields");
        }
        const std::optional<QDateTime> time = wire::parseIsoDateTime(savedAt);
        if (!time) {
            throw FormatError("Text draft time");
        }
        row.savedAt = time->toUTC();
        const qint64 age = row.savedAt.msecsTo(now);
        // A row aged 1799999 ms is kept and one of exactly 1800000 is not. The field checks come
        // first, so an expired row with a bad field still throws.
        if (age >= maxAgeMs || age < 0) {
            continue; // gone at the next write
        }
        // The braces evaluate from left to right, so the key is built from the ids before the row
        // is moved.
        rows.append({row.storageKey(), std::move(row)});
    }
    return rows;
}

} // namespace unsent_text_document

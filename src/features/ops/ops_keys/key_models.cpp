/*
 * Converts between the key service's JSON and typed values. OpsKeyCatalog::read checks the schema
 * version before any item, then passes each entry to OpsKeyItem::read; a slot read this way
 * supplies the revision and state from which opsKeyWriteBody builds the next write.
 * opsKeyPlainText stands apart and renders a JSON value as text by recursion.
 */
#include "features/ops/ops_keys/key_models.h"

#include "shared/crypto/uuid_v4.h"
#include "shared/errors/format_error.h"
#include "shared/json/json_reader.h"

namespace {

// Gives a missing key and an explicit null the same result. The null is static because a reference
// to it leaves the function.
const Json &member(const Json &map, const char *key)
{
    static const Json null;
    const auto found = map.find(key);
    return found == map.end() ? null : *found;
}

} // namespace

OpsKeyItem OpsKeyItem::read(const Json &json)
{
    const JsonObjectReader reader(json, "item");
    OpsKeyItem item;
    item.scope = reader.field("scope").text();
    item.label = reader.field("label").text();
    item.enabled = reader.field("enabled").boolean();
    item.configured = reader.field("configured").boolean();
    item.revision = reader.field("revision").integer();
    item.source = reader.field("source").text();
    item.applied = reader.field("applied").boolean();
    item.masked = reader.field("masked").optionalText();
    // Checked for its kind only: the client keeps no operation ids of earlier writes.
    (void)reader.field("lastOperationId").optionalText();
    const Json &updated = member(json, "updatedAt");
    if (!updated.is_null())
        item.updatedAt = OpsPreciseTime::parse(updated, "item.updatedAt");
    return item;
}

OpsKeyCatalog OpsKeyCatalog::read(const Json &json)
{
    const JsonObjectReader reader(json, "keys");
    // Compared as a double, so 1 and 1.0 pass, while "1", 2 or a missing version throws
    // FormatError.
    const Json &version = member(json, "schemaVersion");
    if (!version.is_number() || version.get<double>() != 1)
        throw FormatError("Invalid key catalog");
    OpsKeyCatalog catalog;
    const JsonArrayReader items = reader.field("items").array();
    for (std::size_t i = 0; i < items.size(); ++i) {
        (void)items.at(i).object();
        catalog.items.append(OpsKeyItem::read(items.json()[i]));
    }
    catalog.storageReady = reader.field("storageReady").boolean();
    catalog.serverTime = OpsPreciseTime::parse(member(json, "serverTime"), "keys.serverTime");
    const JsonArrayReader changes = reader.field("changes").array();
    for (std::size_t i = 0; i < changes.size(); ++i) {
        (void)changes.at(i).object();
        catalog.changes.append(changes.json()[i]);
    }
    return catalog;
}

QString newOpsKeyOperation()
{
    return randomUuidV4();
}

Json opsKeyWriteBody(const OpsKeyItem &item, const std::optional<KeyEditValue> &replacement, const QString &operationId)
{
    Json body = Json::object();
    body["operationId"] = operationId.toStdString();
    body["expectedRevision"] = item.revision;
    // A replacement turns the slot on even if it was off; a toggle inverts it. For an enabled slot
    // at revision 4 the toggle sends enabled false, expectedRevision 4 and no apiKey.
    body["enabled"] = replacement ? true : !item.enabled;
    if (replacement) {
        body["apiKey"] = replacement->apiKey.toStdString();
        body["reason"] = replacement->reason.toStdString();
    } else {
        body["reason"] = item.enabled ? "管理员停用" : "管理员重新启用";
    }
    return body;
}

QString opsKeyPlainText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    // Holds for signed and unsigned integers alike; dump prints either without a cast that could
    // overflow.
    if (value.is_number_integer())
        return QString::fromStdString(value.dump());
    // 17 significant digits are enough to tell any two doubles apart, so 0.1 shows as
    // 0.10000000000000001.
    if (value.is_number_float())
        return QString::number(value.get<double>(), 'g', 17);
    if (value.is_array()) {
        QStringList parts;
        for (const Json &entry : value)
            parts << opsKeyPlainText(entry);
        return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    // Inner texts carry no quotes or escapes, so {"a": ["x", 1]} becomes {a: [x, 1]}, which is fit
    // for reading but not for parsing back.
    if (value.is_object()) {
        QStringList parts;
        for (auto it = value.begin(); it != value.end(); ++it)
            parts << QString::fromStdString(it.key()) + QStringLiteral(": ") + opsKeyPlainText(it.value());
        return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    return QStringLiteral("null");
}

/*
 * Turns the raw JSON operations of a scene patch into labelled texts that can be shown, and
 * collects the reasons why the patch must be held back. Each operation is looked up in the schema
 * table, checked for unknown and missing keys, flattened to dotted paths and then adjusted for its
 * kind. Reading is all or nothing: one field that cannot be read throws Unreadable, which
 * reviewOperation turns into a problem for that operation alone. The preview is then compared with
 * the operations, and the label functions translate paths and values for display.
 */
#include "features/island_scene/scene_patches/domain/scene_patch_review.h"

#include "shared/json/json.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

using Kind = ScenePatchOperationKind;
using Type = ScenePatchFieldType;

// Thrown inside one operation's review when a field cannot be read in full.
struct Unreadable {};

const QString unreadableProblem = QStringLiteral("变更字段无法完整、安全地读取；请刷新或重新生成草案后校验。");
const QString unsupportedProblem = QStringLiteral("此操作尚不能完整预览；请刷新或更新客户端，再重新校验草案。");

// Path to display text, in the order the fields were read.
class FieldTexts {
public:
    // Replaces the text of a known path in place, so the path keeps its first position; a new path
    // goes to the end. The linear search is what keeps the reading order, which a hash would lose.
    void set(const QString &path, QString text)
    {
        for (auto &[p, t] : _entries) {
            if (p == path) {
                t = std::move(text);
                return;
            }
        }
        _entries.emplace_back(path, std::move(text));
    }
    // The pointer leads into the vector, so it must not be used after a later set, append or
    // removeIf.
    [[nodiscard]] const QString *find(const QString &path) const
    {
        for (const auto &[p, t] : _entries) {
            if (p == path)
                return &t;
        }
        return nullptr;
    }
    void removeIf(const std::function<bool(const QString &)> &test)
    {
        std::erase_if(_entries, [&](const auto &entry) { return test(entry.first); });
    }
    void append(const FieldTexts &other)
    {
        for (const auto &[p, t] : other._entries)
            set(p, t);
    }
    [[nodiscard]] bool isEmpty() const { return _entries.empty(); }
    [[nodiscard]] const std::vector<std::pair<QString, QString>> &entries() const { return _entries; }

private:
    std::vector<std::pair<QString, QString>> _entries;
};

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Returns null for an unknown key. The pointer leads into the array or vector behind the schema,
// which has to outlive it.
const ScenePatchFieldSpec *specOf(ScenePatchSchema schema, std::string_view key)
{
    for (const ScenePatchFieldSpec &field : schema) {
        if (field.key == key)
            return &field;
    }
    return nullptr;
}

bool isFinite(const Json &value)
{
    return value.is_number() && std::isfinite(value.get<double>());
}

// Counts a floating-point number without a fraction as whole: 3 and 3.0 pass, 3.5 does not.
bool isWhole(const Json &value)
{
    if (value.is_number_integer())
        return true;
    return isFinite(value) && std::trunc(value.get<double>()) == value.get<double>();
}

// The shortest form that reads back as the value, as it arrived: "1", "0.25", "3.0".
QString numberText(const Json &value)
{
    return QString::fromStdString(value.dump());
}

// Gives the display text of a single value or throws Unreadable, so a wrong type, a number out of
// range and a refused string end the same way. With the range 1 to 6, 6.0 passes and is shown as
// "6.0", while 7 throws.
QString scalarText(const Json &value, const ScenePatchFieldSpec &spec)
{
    switch (spec.type) {
    case Type::bounded:
        if (isWhole(value)) {
            const double number = value.get<double>();
            if (number >= spec.min && number <= spec.max)
                return numberText(value);
        }
        break;
    case Type::choice:
        if (value.is_string()) {
            const auto &text = value.get_ref<const std::string &>();
            // The accepted text equals an entry of the fixed list, so it skips the filter that
            // free strings go through.
            for (std::string_view choice : spec.choices) {
                if (choice == text)
                    return QString::fromStdString(text);
            }
        }
        break;
    case Type::string:
        if (value.is_string()) {
            if (auto safe = scenePatchSafeText(QString::fromStdString(value.get<std::string>())))
                return *safe;
        }
        break;
    case Type::number:
        if (isFinite(value))
            return numberText(value);
        break;
    case Type::boolean:
        if (value.is_boolean())
            return value.get<bool>() ? QStringLiteral("开启") : QStringLiteral("关闭");
        break;
    // Groups are handled by flatten; one that got here has no single text and falls through to the
    // throw.
    case Type::nested:
        break;
    }
    throw Unreadable{};
}

struct AliasGroup {
    std::string_view group;
    std::string_view inner[2];
    std::string_view alias[2];
};

// The size aliases have the same names as the inner keys, but they sit one level higher, beside
// "size" instead of inside it.
constexpr AliasGroup aliasGroups[] = {
    {"position", {"x", "y"}, {"positionX", "positionY"}},
    {"size", {"width", "height"}, {"width", "height"}},
};

// Flat aliases folded into their group objects.
Json resolveTransformAliases(const Json &map)
{
    Json resolved = map;
    for (const AliasGroup &g : aliasGroups) {
        const std::string group(g.group);
        const bool hasAlias = map.contains(std::string(g.alias[0])) || map.contains(std::string(g.alias[1]));
        // Without the group and without an alias the field was simply not sent, which is allowed
        // here. Once any part is present, both coordinates must be found.
        if (!map.contains(group) && !hasAlias)
            continue;
        Json inner = map.contains(group) ? map.at(group) : Json();
        // A null group counts as empty, so both of its values must then come from the aliases.
        if (inner.is_null())
            inner = Json::object();
        if (!inner.is_object())
            throw Unreadable{};
        for (const auto &[key, value] : inner.items()) {
            (void)value;
            if (key != g.inner[0] && key != g.inner[1])
                throw Unreadable{};
        }
        Json out = Json::object();
        // The inner value wins if it is a finite number, otherwise the alias is used. For example
        // {"position": {"y": 4}, "positionX": 3} becomes {"position": {"x": 3, "y": 4}}, while
        // positionX alone throws because y has no source.
        for (int i = 0; i < 2; ++i) {
            const std::string innerKey(g.inner[i]);
            const std::string aliasKey(g.alias[i]);
            if (inner.contains(innerKey) && isFinite(inner.at(innerKey)))
                out[innerKey] = inner.at(innerKey);
            else if (map.contains(aliasKey) && isFinite(map.at(aliasKey)))
                out[innerKey] = map.at(aliasKey);
            else
                throw Unreadable{};
        }
        // The aliases are erased once folded, so the same coordinate does not show up again under
        // a second path.
        for (std::string_view alias : g.alias)
            resolved.erase(std::string(alias));
        resolved[group] = std::move(out);
    }
    return resolved;
}

// Walks the object recursively and writes one entry per leaf, so {"value": {"fog": {"intensity":
// 0.5}}} yields "value.fog.intensity" with "0.5". A key outside the schema throws instead of being
// skipped, because a change the user cannot see must not look fully reviewed. An empty group adds
// no entry.
void flatten(const Json &map, ScenePatchSchema schema, const QString &prefix, FieldTexts &out)
{
    // Compares addresses, not contents: only the shared transform array, reached through "before"
    // and "after" or passed in by layoutFields, gets its aliases folded.
    const bool isTransform = schema.data() == scene_patch_schemas::transform().data();
    const Json resolved = isTransform ? resolveTransformAliases(map) : map;
    for (const auto &[key, value] : resolved.items()) {
        const ScenePatchFieldSpec *spec = specOf(schema, key);
        if (!spec)
            throw Unreadable{};
        // An optional key of an operation may be sent as null; a required one was checked before.
        if (prefix.isEmpty() && value.is_null())
            continue;
        const QString path = prefix.isEmpty() ? qs(key) : prefix + u'.' + qs(key);
        if (spec->type == Type::nested) {
            if (!value.is_object())
                throw Unreadable{};
            if (key == "position" && !(value.contains("x") && value.contains("y")))
                throw Unreadable{};
            if (key == "size" && !(value.contains("width") && value.contains("height")))
                throw Unreadable{};
            flatten(value, spec->nested, path, out);
        } else {
            out.set(path, scalarText(value, *spec));
        }
    }
}

constexpr ScenePatchFieldSpec opField{"op", Type::string};

// The row's fields plus "op".
std::vector<ScenePatchFieldSpec> withOp(ScenePatchSchema fields)
{
    // flatten refuses unknown keys, so "op" needs an entry of its own. The copied specs still
    // point to the static nested schemas, but the vector itself must live as long as the span made
    // from it.
    std::vector<ScenePatchFieldSpec> all(fields.begin(), fields.end());
    all.push_back(opField);
    return all;
}

// Treats null like a missing key, so a required key sent as null is refused.
bool present(const Json &map, std::string_view key)
{
    return map.contains(std::string(key)) && !map.at(std::string(key)).is_null();
}

QList<ScenePatchFieldDiff> plainFields(const FieldTexts &texts)
{
    QList<ScenePatchFieldDiff> fields;
    for (const auto &[path, text] : texts.entries())
        fields.append({path, text, std::nullopt});
    return fields;
}

// Pairs each field of "after" with its old text from "before": a rotation going from 0 to 90
// becomes the value "90" with before "0". Expects an operation that has passed the required-key
// check and flatten, as the direct reads of its keys rely on that.
QList<ScenePatchFieldDiff> layoutFields(const Json &operation, const FieldTexts &flat)
{
    const Json &before = operation.at("before");
    const Json &after = operation.at("after");
    if (!before.is_object() || !after.is_object())
        throw Unreadable{};
    FieldTexts beforeTexts;
    FieldTexts afterTexts;
    // Read again with an empty prefix, so both sides use the same paths, such as "position.x", and
    // can be matched. In the flat texts they carry "before." and "after.".
    flatten(before, scene_patch_schemas::transform(), {}, beforeTexts);
    flatten(after, scene_patch_schemas::transform(), {}, afterTexts);
    const Json &targetType = operation.at("targetType");
    if (targetType != "building" && targetType != "decoration")
        throw Unreadable{};
    // The old state must be complete for the kind of target: a building needs its size, a
    // decoration its scale and layer. The new state may list fewer fields.
    QStringList needed{QStringLiteral("position.x"), QStringLiteral("position.y"), QStringLiteral("rotation")};
    if (targetType == "building")
        needed << QStringLiteral("size.width") << QStringLiteral("size.height");
    else
        needed << QStringLiteral("scale") << QStringLiteral("layer");
    for (const QString &path : needed) {
        if (!beforeTexts.find(path))
            throw Unreadable{};
    }
    QList<ScenePatchFieldDiff> fields;
    // The dereference relies on "targetId" being a required key that flatten has already stored.
    fields.append({QStringLiteral("targetId"), *flat.find(QStringLiteral("targetId")), std::nullopt});
    if (const QString *reason = flat.find(QStringLiteral("reason")))
        fields.append({QStringLiteral("reason"), *reason, std::nullopt});
    for (const auto &[path, text] : afterTexts.entries()) {
        const QString *was = beforeTexts.find(path);
        fields.append({path, text, was ? std::optional<QString>(*was) : std::nullopt});
    }
    return fields;
}

void addManualObjectFields(const Json &operation, FieldTexts &texts)
{
    const Json &kind = operation.at("objectKind");
    const Json &value = operation.at("value");
    if (!value.is_object())
        throw Unreadable{};
    FieldTexts kindTexts;
    // flatten has already limited objectKind to the two choices, so anything but "building" is a
    // decoration here.
    flatten(value, kind == "building" ? scene_patch_schemas::buildingValue() : scene_patch_schemas::decorationValue(),
            {}, kindTexts);
    // The entries of the first, broader reading must go before the new ones are added; otherwise
    // each field would appear twice, as "value.name" and as "name".
    texts.removeIf([](const QString &path) { return path.startsWith(QLatin1String("value.")); });
    texts.append(kindTexts);
}

QList<ScenePatchFieldDiff> reviewFields(const Json &operation, const ScenePatchOperationSpec &spec)
{
    for (const auto &[key, value] : operation.items()) {
        (void)value;
        if (key != "op" && !specOf(spec.fields, key))
            throw Unreadable{};
    }
    // Has to run before flatten, which skips a null at the top level and would let a missing
    // required value pass unnoticed. The helpers for layouts and manual objects also read these
    // keys unchecked.
    for (std::string_view key : spec.requiredKeys) {
        if (!present(operation, key))
            throw Unreadable{};
    }
    const std::vector<ScenePatchFieldSpec> schema = withOp(spec.fields);
    FieldTexts texts;
    flatten(operation, schema, {}, texts);
    texts.removeIf([](const QString &path) { return path == QLatin1String("op"); });
    switch (spec.kind) {
    case Kind::manualLayout:
        return layoutFields(operation, texts);
    case Kind::manualAdd:
    case Kind::manualUpdate:
        addManualObjectFields(operation, texts);
        break;
    case Kind::transformUpgrade:
        // This operation has no fields of its own, so without a fixed text it would fail the empty
        // check below.
        texts.set(QStringLiteral("transform"), QStringLiteral("升级为当前场景坐标规范"));
        break;
    case Kind::fog:
        // Both keys carry the same label, so "intensity" replaces "value" when both are sent:
        // value 0.4 with intensity 0.6 shows only 0.6.
        if (texts.find(QStringLiteral("intensity")))
            texts.removeIf([](const QString &path) { return path == QLatin1String("value"); });
        break;
    default:
        break;
    }
    if (texts.isEmpty())
        throw Unreadable{};
    return plainFields(texts);
}

QString unsupportedLabel(const Json &op)
{
    if (op == "upsert_scene_zone")
        return QStringLiteral("调整场景区域");
    if (op == "archive_scene_zone")
        return QStringLiteral("移除场景区域");
    if (op == "update_scene_constraints")
        return QStringLiteral("调整场景约束");
    return QStringLiteral("暂不能预览的变更");
}

ScenePatchOperationReview reviewOperation(const Json &operation)
{
    // The conditional yields a temporary, which the const reference keeps alive to the end of the
    // function. A missing "op" becomes null and ends as unsupported.
    const Json &op = operation.contains("op") ? operation.at("op") : Json();
    const ScenePatchOperationSpec *spec =
        op.is_string() ? scenePatchOperationSpec(op.get_ref<const std::string &>()) : nullptr;
    if (!spec)
        return {Kind::unsupported, unsupportedLabel(op), {}, unsupportedProblem};
    ScenePatchOperationReview review{spec->kind, QString::fromUtf16(spec->label), {}, std::nullopt};
    try {
        // The assignment happens only after the whole reading succeeded, so a failed operation
        // keeps an empty field list.
        review.fields = reviewFields(operation, *spec);
    } catch (const Unreadable &) {
        review.problem = unreadableProblem;
    }
    return review;
}

} // namespace

// Reasons are gathered in a fixed order: count, preview verdict, then the operations. A missing
// preview adds none.
ScenePatchReview ScenePatchReview::of(const QList<JsonObjectValue> &operations,
                                      const std::optional<JsonObjectValue> &preview)
{
    ScenePatchReview review;
    for (const JsonObjectValue &operation : operations)
        review.operations.append(reviewOperation(operation.json()));
    bool countSent = false;
    if (preview) {
        const Json &p = preview->json();
        const Json count = p.contains("operationCount") ? p.at("operationCount") : Json();
        countSent = !count.is_null();
        // The range is tested before the cast, since converting a double that does not fit into
        // int is undefined.
        if (isWhole(count) && count.get<double>() >= 0 && count.get<double>() <= std::numeric_limits<std::int32_t>::max())
            review.previewOperationCount = static_cast<int>(count.get<double>());
        if (p.contains("valid") && p.at("valid").is_boolean())
            review.previewValid = p.at("valid").get<bool>();
        if (p.contains("riskLevel") && p.at("riskLevel").is_string())
            review.previewRisk = scenePatchSafeText(QString::fromStdString(p.at("riskLevel").get<std::string>()));
    }
    // A count that was sent but could not be read, such as -1 or "3", leaves the optional empty,
    // which differs from every size and therefore blocks too. A null or missing count is not
    // compared.
    if (countSent && review.previewOperationCount != operations.size())
        review.blockedReasons.append(QStringLiteral("预览中的变更数量与草案不一致；请刷新并重新校验。"));
    // Only an explicit false blocks; an empty optional does not equal false.
    if (review.previewValid == false)
        review.blockedReasons.append(QStringLiteral("服务预览已阻止此草案；请重新校验后查看完整原因。"));
    for (qsizetype i = 0; i < review.operations.size(); ++i) {
        // Numbered from 1 for the reader, so index 0 is shown as item 1.
        if (const auto &problem = review.operations[i].problem)
            review.blockedReasons.append(QStringLiteral("第 ") + QString::number(i + 1) + QStringLiteral(" 项：") + *problem);
    }
    return review;
}

std::optional<QString> scenePatchSafeText(const QString &text)
{
    // Searches the whole text, ignoring case, and is built once on first use. A hit rejects the
    // text as a whole instead of cutting parts out, and for an operation's field this makes the
    // entire operation unreadable.
    static const QRegularExpression unsafe(
        QStringLiteral(R"(https?://|Bearer\s+|eyJ[A-Za-z0-9_-]{10,}|(?:access|refresh|preview)_?token|signature=)"),
        QRegularExpression::CaseInsensitiveOption);
    if (text.isEmpty() || text.size() > 240 || unsafe.match(text).hasMatch())
        return std::nullopt;
    return text;
}

QString scenePatchFieldLabel(const QString &path, ScenePatchOperationKind kind)
{
    if (path == QLatin1String("intensity") && kind == Kind::fog)
        return QStringLiteral("雾气强度");
    // The meaning of a bare "value" depends on the operation, so it is settled by kind before the
    // shared table is asked.
    if (path == QLatin1String("value")) {
        switch (kind) {
        case Kind::weather:
            return QStringLiteral("天气");
        case Kind::timeOfDay:
            return QStringLiteral("时段");
        case Kind::soundscape:
            return QStringLiteral("环境声音");
        case Kind::fog:
            return QStringLiteral("雾气强度");
        default:
            return QStringLiteral("拟修改值");
        }
    }
    static const QHash<QString, QString> labels{
        {"targetId", "目标对象"}, {"targetType", "对象类型"}, {"objectKind", "对象类型"}, {"objectId", "目标场景物件"},
        {"id", "物件标识"}, {"assetKey", "外观资源"}, {"position.x", "位置横坐标"}, {"position.y", "位置纵坐标"},
        {"positionX", "位置横坐标"}, {"positionY", "位置纵坐标"}, {"rotation", "旋转角度"}, {"scale", "缩放"},
        {"layer", "显示层"}, {"name", "名称"}, {"type", "类型"}, {"category", "分类"}, {"size.width", "宽度"},
        {"size.height", "高度"}, {"isLocked", "锁定"}, {"allowAiLayoutAdjust", "允许 AI 调整布局"},
        {"reason", "调整说明"}, {"weather", "天气"}, {"timeOfDay", "时段"}, {"season", "季节"}, {"theme", "主题"},
        {"soundscape", "环境声音"}, {"intensity", "强度"}, {"fog.enabled", "雾气"}, {"fog.intensity", "雾气强度"},
        {"lighting.mode", "灯光模式"}, {"lighting.intensity", "灯光强度"}, {"lighting.color", "灯光颜色"},
        {"lighting.temperature", "灯光色温"}, {"lighting.contrast", "灯光对比度"}, {"mood", "色彩氛围"},
        {"accent", "强调色"}, {"performanceMode", "表现模式"}, {"grass", "草地色"}, {"sand", "沙地色"},
        {"water", "水面色"}, {"sky", "天空色"}, {"foliage", "植被色"}, {"rock", "岩石色"}, {"shadow", "阴影色"},
        {"highlight", "高光色"}, {"chunkX", "地块横坐标"}, {"chunkZ", "地块纵坐标"}, {"cellX", "格子横坐标"},
        {"cellZ", "格子纵坐标"}, {"radius", "影响半径"}, {"steps", "高度变化步数"}, {"elevationSteps", "目标高度"},
        {"material", "地表材质"}, {"x", "位置横坐标"}, {"z", "位置纵坐标"}, {"facing", "朝向"},
        {"transform", "坐标规范"},
    };
    QString key = path;
    // The prefixes are dropped in this order so that "value.palette.grass" becomes "palette.grass"
    // and then "grass", the same key that set_palette reaches from "value.grass".
    if (key.startsWith(QLatin1String("value.")))
        key = key.mid(6);
    if (key.startsWith(QLatin1String("palette.")))
        key = key.mid(8);
    // A lighting operation sends "value.intensity", stripped to "intensity" above; the prefix
    // makes it "lighting.intensity" and so avoids the general intensity label.
    if (kind == Kind::lighting && !key.startsWith(QLatin1String("lighting.")))
        key = QStringLiteral("lighting.") + key;
    // A path without an entry is shown as its stripped key.
    return labels.value(key, key);
}

QString scenePatchValueLabel(const QString &value)
{
    // Only the text is known here, not its field, so a free text that happens to equal a key, such
    // as a name "day", is translated as well. Matching respects case.
    static const QHash<QString, QString> labels{
        {"clear", "晴天"},      {"light_rain", "小雨"}, {"night", "夜晚"},      {"day", "白天"}, {"dawn", "清晨"},
        {"dusk", "黄昏"},       {"building", "建筑"},   {"decoration", "装饰物"}, {"GRASS", "草地"}, {"SAND", "沙地"},
        {"ROCK", "岩石"},       {"NORTH", "北"},        {"SOUTH", "南"},        {"EAST", "东"},  {"WEST", "西"},
    };
    return labels.value(value, value);
}

/*
 * Turns a received JSON projection into an immutable SceneWorldProjection, or throws at the first
 * broken rule. The value is first walked for depth and number checks, then moved into a shared
 * const snapshot, and the later steps read from that snapshot through text views and pointers.
 * Grid, chunks and sections are checked in a fixed order, because placements and routes need the
 * region ids and routes need the placement ids. The content hash is compared after the sections,
 * and the visual surface is then matched against the verified identity. The finished object
 * answers edit checks and lookups, and hands out renderer JSON built at most once.
 */
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"

#include "features/island_scene_model/domain/scene_world/canonical_json.h"
#include "features/island_scene_model/domain/scene_world/scene_world_readers_p.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/text/utf16.h"

#include <cmath>

using namespace scene_world_detail;

namespace {

// The closed set of accepted keys; any other key is refused. Three of them are missing from the
// required list below: projectionVersion and visualSurface are optional, and businessInventoryHash
// depends on schemaVersion.
constexpr std::string_view topLevelKeys[] = {
    "schemaVersion", "projectionVersion", "businessInventoryHash", "planRevision", "contentHash",
    "sceneGrammarVersion", "compilerVersion", "assetCatalogVersion", "seed", "grid", "chunks", "regions",
    "routes", "placements", "systemScenery", "environment", "visualSurface"};
// A key added here must also stand in topLevelKeys, or no input could pass both checks.
constexpr std::string_view requiredTopLevelKeys[] = {
    "schemaVersion", "planRevision", "contentHash", "sceneGrammarVersion", "compilerVersion",
    "assetCatalogVersion", "seed", "grid", "chunks", "regions", "routes", "placements", "systemScenery",
    "environment"};

// Used only to validate material runs; the decoded cells keep no material.
constexpr std::string_view materials[] = {"WATER", "GRASS", "SAND", "ROCK", "PATH", "PLAZA", "DOCK", "CORAL"};
// The order matters: decodeRuns casts an index into this array straight to SceneWorldCell::Status,
// so it must follow the enumerator values.
constexpr std::string_view statuses[] = {"WATER", "WALKABLE", "BLOCKED"};

// Up to this value each integer has its own exact double, so a revision keeps its identity in
// readers that hold numbers as doubles.
constexpr std::int64_t maximumPlanRevision = 9007199254740991; // 2^53 - 1

QString qs(std::string_view text)
{
    // The size is passed explicitly because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A valid projection nests six levels deep; anything far deeper is refused before it is copied,
// because copying (like any recursive walk) could exhaust the call stack on hostile input.
constexpr std::size_t maximumSnapshotDepth = 128;

// Every number of the snapshot is finite and every value has a JSON kind; keys are always texts here.
// Walked with an explicit stack.
void checkSnapshotValue(const Json &root)
{
    // The stack holds pointers into root, so root must not change during the walk. Values are
    // visited last in, first out, which has no effect on the result since each failure gives the
    // same message.
    std::vector<std::pair<const Json *, std::size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [pointer, depth] = pending.back();
        const Json &value = *pointer;
        pending.pop_back();
        // The root has depth 0, so a value 128 levels below it passes and one at 129 throws.
        if (depth > maximumSnapshotDepth) {
            invalid("projection value");
        }
        switch (value.type()) {
        case Json::value_t::object:
            for (const auto &member : value.get_ref<const Json::object_t &>()) {
                pending.emplace_back(&member.second, depth + 1);
            }
            break;
        case Json::value_t::array:
            for (const Json &element : value) {
                pending.emplace_back(&element, depth + 1);
            }
            break;
        case Json::value_t::null:
        case Json::value_t::boolean:
        case Json::value_t::string:
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            break;
        case Json::value_t::number_float:
            // A Json built in memory can hold NaN or infinity, for which JSON text has no form.
            if (!std::isfinite(value.get<double>())) {
                invalid("projection value");
            }
            break;
        // Binary and discarded values end here; neither is a JSON kind.
        default:
            invalid("projection value");
        }
    }
}

// Returns nothing because just one grid is accepted. That is what lets readChunk and decode use
// constants: 64 / 16 gives 4 chunks per side, 16 in total.
void readGrid(const Json &grid)
{
    exactKeys(grid, {"width", "height", "chunkSize", "cellSize", "elevation", "waterLevel", "chunkCodec"}, "grid");
    const Json &elevationRange = map(field(grid, "elevation"), "grid.elevation");
    exactKeys(elevationRange, {"minimum", "maximum", "step"}, "grid.elevation");
    const bool contract = numericallyEquals(field(grid, "width"), 64) &&
                          numericallyEquals(field(grid, "height"), 64) &&
                          numericallyEquals(field(grid, "chunkSize"), 16) &&
                          numericallyEquals(field(grid, "cellSize"), 1) &&
                          numericallyEquals(field(elevationRange, "minimum"), 0) &&
                          numericallyEquals(field(elevationRange, "maximum"), 12) &&
                          numericallyEquals(field(elevationRange, "step"), 0.5) &&
                          numericallyEquals(field(grid, "waterLevel"), 0) &&
                          textEquals(field(grid, "chunkCodec"), "RLE_V1");
    if (!contract) {
        invalid("grid contract");
    }
}

// Selects how decodeRuns reads a run's value and which output array it fills, if any.
enum class RunKind { elevation, material, status };

// Decodes one run list into 256 values; elevations go to elevations, statuses to statuses.
void decodeRuns(const Json *value, const Path &path, RunKind kind, double *elevations,
                SceneWorldCell::Status *statusValues)
{
    // Each run covers at least one cell, so 256 cells can't need more than 256 runs.
    const Json &runs = list(value, path, 256);
    std::int64_t total = 0;
    // Value of the run before this one, null on the first pass, used to refuse neighbours that
    // could have been merged.
    const Json *previous = nullptr;
    double previousNumber = 0;
    std::int64_t k = 0;
    for (const Json &runValue : runs) {
        const Path runPath(path, k);
        const Json &run = map(&runValue, runPath);
        exactKeys(run, {"value", "length"}, runPath);
        const Json *v = field(run, "value");
        const Path valuePath(runPath, ".value");
        double number = 0;
        std::size_t statusIndex = 0;
        switch (kind) {
        case RunKind::elevation:
            number = elevation(v, valuePath);
            break;
        case RunKind::material:
            (void)enumText(v, materials, valuePath);
            break;
        case RunKind::status: {
            const std::string_view text = enumText(v, statuses, valuePath);
            // Ends without a bounds check because enumText has already thrown for a text that is
            // not in statuses.
            while (statuses[statusIndex] != text) {
                ++statusIndex;
            }
            break;
        }
        }
        const auto length = integer(field(run, "length"), 1, 256, Path(runPath, ".length"));
        if (previous) {
            // Elevations are compared as numbers rather than by their stored form, while the other
            // kinds compare text, which enumText has already proved to be strings. Runs of 100 and
            // 156 with the same value are refused; the one accepted form is a single run of 256.
            const bool equal = kind == RunKind::elevation
                                   ? number == previousNumber
                                   : previous->get_ref<const std::string &>() == v->get_ref<const std::string &>();
            if (equal) {
                invalid(path, " adjacent equal runs");
            }
        }
        // Must come before the write loop, which relies on it to stay inside the 256-element
        // arrays. After 200 cells a run of 56 fits exactly and one of 57 throws.
        if (total + length > 256) {
            invalid(path, " decoded length");
        }
        for (std::int64_t n = total; n < total + length; ++n) {
            if (kind == RunKind::elevation) {
                elevations[n] = number;
            } else if (kind == RunKind::status) {
                statusValues[n] = static_cast<SceneWorldCell::Status>(statusIndex);
            }
        }
        total += length;
        previous = v;
        previousNumber = number;
        ++k;
    }
    // Catches lists that stop short, including an empty one with total 0. A normal return
    // therefore means that the array for this kind is completely filled.
    if (total != 256) {
        invalid(path, " decoded length");
    }
}

// Checks chunk i and writes its 256 cells into the full-grid list, which must already have its
// final size.
void readChunk(const Json &chunk, std::int64_t i, QList<SceneWorldCell> &cells)
{
    const Path chunks("chunks");
    const Path p(chunks, i);
    exactKeys(chunk, {"chunkX", "chunkZ", "data"}, p);
    // Chunks come row by row, four to a row: i = 5 must be chunkX 1, chunkZ 1.
    const int chunkX = static_cast<int>(i % 4);
    const int chunkZ = static_cast<int>(i / 4);
    // The position is dictated by i, so sixteen accepted chunks cover the grid with no gap and no
    // duplicate.
    if (!numericallyEquals(field(chunk, "chunkX"), chunkX) || !numericallyEquals(field(chunk, "chunkZ"), chunkZ)) {
        invalid("chunk order/coverage");
    }
    const Path dataPath(p, ".data");
    const Json &data = map(field(chunk, "data"), dataPath);
    exactKeys(data, {"codec", "width", "height", "elevationRuns", "materialRuns", "statusRuns"}, dataPath);
    if (!textEquals(field(data, "codec"), "RLE_V1") || !numericallyEquals(field(data, "width"), 16) ||
        !numericallyEquals(field(data, "height"), 16)) {
        invalid("chunk codec/dimensions");
    }
    // Left uninitialized because the elevation and status calls below either fill their array
    // entirely or throw. The material call receives both arrays but writes to neither.
    double elevations[256];
    SceneWorldCell::Status statusValues[256];
    decodeRuns(field(data, "elevationRuns"), Path(p, ".elevationRuns"), RunKind::elevation, elevations, statusValues);
    decodeRuns(field(data, "materialRuns"), Path(p, ".materialRuns"), RunKind::material, elevations, statusValues);
    decodeRuns(field(data, "statusRuns"), Path(p, ".statusRuns"), RunKind::status, elevations, statusValues);
    for (int j = 0; j < 256; ++j) {
        // Converts a chunk-local position to the grid's row-major index. For chunk 5 and j = 17, z
        // is 16 + 1 and x is 16 + 1, giving 17 * 64 + 17 = 1105; chunk 15 with j = 255 gives the
        // last index, 4095.
        const int index = (chunkZ * 16 + j / 16) * 64 + chunkX * 16 + j % 16;
        cells[index] = SceneWorldCell(elevations[j], statusValues[j]);
    }
}

// Runs the whole validation and builds the result. The input is consumed once the snapshot is
// made, so a failure after that point leaves the caller's object moved from.
SceneWorldProjectionPtr decode(nlohmann::ordered_json &&input)
{
    if (!input.is_object()) {
        invalid("projection value");
    }
    // 1. The snapshot: the received object itself, kept immutable from here on.
    checkSnapshotValue(input);
    // The depth check has to precede this line, and input must not be read after it. The heap
    // object stays in place when the pointer is moved later, so text views into it remain valid.
    auto snapshot = std::make_shared<const Json>(std::move(input));
    const Json &root = *snapshot;

    // 2. Key set.
    if (!hasKeysWithin(root, topLevelKeys)) {
        invalid("projection keys");
    }
    for (const auto key : requiredTopLevelKeys) {
        if (!field(root, key)) {
            invalid("projection keys");
        }
    }

    // 4 ... 13. Versions and identity.
    const std::int64_t schemaVersion = integer(field(root, "schemaVersion"), 1, 2, "schemaVersion");
    std::optional<int> projectionVersion;
    // Either absent or exactly 3, and 3 is accepted only together with schemaVersion 2.
    if (const Json *version = field(root, "projectionVersion")) {
        projectionVersion = static_cast<int>(integer(version, 3, 3, "projectionVersion"));
        if (schemaVersion != 2) {
            invalid("transform schema");
        }
    }
    // Schema 2 requires the hash, since a missing field makes string() throw; schema 1 must not
    // carry it at all.
    if (schemaVersion == 2) {
        if (!isHex64(string(field(root, "businessInventoryHash"), "businessInventoryHash"))) {
            invalid("businessInventoryHash");
        }
    } else if (field(root, "businessInventoryHash")) {
        invalid("businessInventoryHash schema");
    }
    const std::int64_t planRevision = integer(field(root, "planRevision"), 1, maximumPlanRevision, "planRevision");
    const std::string_view contentHash = string(field(root, "contentHash"), "contentHash");
    if (!isHex64(contentHash)) {
        invalid("contentHash");
    }
    const std::string_view grammar = string(field(root, "sceneGrammarVersion"), "sceneGrammarVersion");
    const std::string_view compiler = string(field(root, "compilerVersion"), "compilerVersion");
    const std::string_view catalog = string(field(root, "assetCatalogVersion"), "assetCatalogVersion");
    // The three version texts move together with the schema: schema 1 needs the v3 names and
    // schema 2 the v4 names, and a mixture is refused.
    const bool v1 = schemaVersion == 1;
    if (grammar != (v1 ? "scene-grammar-v3" : "scene-grammar-v4") ||
        compiler != (v1 ? "scene-compiler-v3" : "scene-compiler-v4") ||
        catalog != (v1 ? "scene-assets-v3" : "scene-assets-v4")) {
        invalid("unsupported visual fidelity contract");
    }
    (void)string(field(root, "seed"), "seed", 256);

    // 14 ... 16. Grid and chunks.
    readGrid(map(field(root, "grid"), "grid"));
    // list() sets only the upper bound, so the size check after it is what makes the count exactly
    // 16.
    const Json &chunks = list(field(root, "chunks"), "chunks", 16);
    if (chunks.size() < 16) {
        invalid("chunk count");
    }
    // Created at full size because readChunk assigns by index; the sixteen chunks overwrite all
    // 4096 entries.
    QList<SceneWorldCell> cells(SceneWorldProjection::cellCount);
    for (std::int64_t i = 0; i < 16; ++i) {
        readChunk(map(&chunks[static_cast<std::size_t>(i)], Path(Path("chunks"), i)), i, cells);
    }

    // 17 ... 23. Sections.
    RegionIds regionIds = readRegions(field(root, "regions"));
    const Json &placementList = list(field(root, "placements"), "placements", 256);
    QList<SceneWorldPlacement> placements;
    placements.reserve(static_cast<qsizetype>(placementList.size()));
    // Serves twice: a failed insert reveals a repeated objectId, and the completed set is handed
    // to readRoutes, which is why routes are read after placements.
    IdSet placementIds;
    std::int64_t i = 0;
    for (const Json &placement : placementList) {
        const Json &object = map(&placement, Path(Path("placements"), i));
        placements.append(readPlacement(object, i, regionIds, schemaVersion, projectionVersion.has_value()));
        if (!placementIds.insert(field(object, "objectId")->get_ref<const std::string &>()).second) {
            invalid("duplicate business ref");
        }
        ++i;
    }
    assertUniqueBusinessBindings(placements);
    const Json &scenery = list(field(root, "systemScenery"), "systemScenery", 512);
    i = 0;
    for (const Json &item : scenery) {
        readScenery(map(&item, Path(Path("systemScenery"), i)), i);
        ++i;
    }
    readRoutes(field(root, "routes"), placementIds, regionIds);
    const Json &environment = map(field(root, "environment"), "environment");
    readEnvironment(environment);
    // An appearance is tied to projectionVersion, so an environment that has one in a projection
    // without that key is refused.
    if (field(environment, "appearance") && !projectionVersion) {
        invalid("appearance scope");
    }

    // 24. The content hash covers everything but the surface.
    if (canonical_json::projectionHash(root) != contentHash) {
        invalid("contentHash mismatch");
    }

    // 25. The surface must belong to this very projection.
    std::optional<SceneWorldVisualSurface> visualSurface;
    // The content hash leaves the surface out, so its link to this projection is checked here,
    // against the catalog, plan revision and hash already accepted above.
    if (const Json *surface = field(root, "visualSurface")) {
        visualSurface = readVisualSurface(surface, catalog, planRevision, contentHash);
    }

    // 26.
    std::sort(regionIds.ordered.begin(), regionIds.ordered.end(),
              [](std::string_view a, std::string_view b) { return utf16::compare(a, b) < 0; });
    SceneWorldProjection::Fields fields;
    fields.projectionVersion = projectionVersion;
    fields.planRevision = planRevision;
    fields.contentHash = qs(contentHash);
    fields.regionIds.reserve(static_cast<qsizetype>(regionIds.ordered.size()));
    // The ids are already sorted by UTF-16 units, which can differ from byte order: U+1F600 starts
    // with unit D83D and comes before U+FF5E, though its first UTF-8 byte, F0, is greater than EF.
    for (const auto id : regionIds.ordered) {
        fields.regionIds.append(qs(id));
    }
    fields.placements = std::move(placements);
    fields.cells = std::move(cells);
    fields.visualSurface = std::move(visualSurface);
    // Moves only the pointer; root and the views into it are not used after this.
    fields.snapshot = std::move(snapshot);
    return std::make_shared<const SceneWorldProjection>(std::move(fields));
}

} // namespace

// Checks nothing itself, as validation lives in decode. cellAt indexes without a bounds check and
// so depends on cells holding all 4096 entries.
SceneWorldProjection::SceneWorldProjection(Fields fields) : _f(std::move(fields)) {}

SceneWorldProjectionPtr decodeSceneWorldProjection(nlohmann::ordered_json &&map)
{
    return decode(std::move(map));
}

SceneWorldProjectionPtr decodeSceneWorldProjection(const nlohmann::ordered_json &map)
{
    // Copying recurses, so the depth limit has to hold first. decode walks the copy again, and it
    // is also what refuses a value that is not an object.
    checkSnapshotValue(map); // before the copy
    return decode(nlohmann::ordered_json(map));
}

SceneWorldProjectionPtr SceneWorldProjection::tryFromJson(const nlohmann::ordered_json &value)
{
    if (!value.is_object()) {
        return nullptr;
    }
    try {
        // Uses the copying overload, so the caller's value stays unchanged whether decoding
        // succeeds or not.
        return decodeSceneWorldProjection(value);
    } catch (const FormatError &) {
        return nullptr;
    }
}

// The value may already be moved from when this returns null, for example after a hash mismatch,
// so callers should not reuse it.
SceneWorldProjectionPtr SceneWorldProjection::tryFromJson(nlohmann::ordered_json &&value)
{
    if (!value.is_object()) {
        return nullptr;
    }
    try {
        return decode(std::move(value));
    } catch (const FormatError &) {
        return nullptr;
    }
}

SceneWorldJsonPtr SceneWorldProjection::toRendererJson(bool includeVisualSurface) const
{
    if (includeVisualSurface || !_f.visualSurface) {
        return _f.snapshot;
    }
    // This method is const on a shared object, so several threads may arrive together: one builds
    // the copy while the others wait. If building throws, the flag stays unset and the next call
    // tries again.
    std::call_once(_withoutSurfaceOnce, [this] {
        auto copy = nlohmann::ordered_json::object();
        for (const auto &member : _f.snapshot->get_ref<const nlohmann::ordered_json::object_t &>()) {
            if (member.first != "visualSurface") {
                // ordered_json appends new keys at the end, so the copy keeps the received key
                // order.
                copy[member.first] = member.second;
            }
        }
        _withoutSurface = std::make_shared<const nlohmann::ordered_json>(std::move(copy));
    });
    return _withoutSurface;
}

bool SceneWorldProjection::canEditPlacement(const SceneWorldPlacement &placement) const
{
    // An empty optional also compares unequal to 3, so projections without the key are refused
    // here.
    if (_f.projectionVersion != 3 || _f.placements.isEmpty()) {
        return false;
    }
    // Identity: the reference must point into this projection's own list.
    const SceneWorldPlacement *first = _f.placements.constData();
    const SceneWorldPlacement *address = &placement;
    // A half-open range test on addresses. std::less and std::less_equal order unrelated pointers
    // consistently, which the built-in operators do not promise for a placement stored elsewhere.
    const bool own = std::less_equal<const SceneWorldPlacement *>()(first, address) &&
                     std::less<const SceneWorldPlacement *>()(address, first + _f.placements.size());
    return own && !placement.locked;
}

const SceneWorldPlacement *SceneWorldProjection::placementForSemanticTarget(const QString &objectKind,
                                                                           const QString &targetId) const
{
    // The list is const here, so iterating does not detach it, and the returned address lies in
    // the projection's own storage, as canEditPlacement requires.
    for (const SceneWorldPlacement &placement : _f.placements) {
        if (placement.objectKind == objectKind && placement.businessIdentity() == targetId) {
            return &placement;
        }
    }
    return nullptr;
}

bool isSameSceneWorldInputState(const SceneWorldProjection *a, const SceneWorldProjection *b)
{
    // With at least one pointer null, the result is true only if both are.
    if (!a || !b) {
        return !a && !b;
    }
    // The content hash excludes the visual surface, so two projections that differ only in their
    // surface count as the same state.
    return a->planRevision() == b->planRevision() && a->contentHash() == b->contentHash();
}

QString SceneWorldCell::status() const
{
    // There is no default label, so a compiler can warn when an enumerator is added; until it is
    // handled, such a value would read as WATER.
    switch (_status) {
    case Status::walkable:
        return QStringLiteral("WALKABLE");
    case Status::blocked:
        return QStringLiteral("BLOCKED");
    case Status::water:
        break;
    }
    return QStringLiteral("WATER");
}

QString sceneWorldProjectionModeName(SceneWorldProjectionMode mode)
{
    return mode == SceneWorldProjectionMode::candidate ? QStringLiteral("candidate") : QStringLiteral("current");
}

QString toString(SceneWorldProjectionMode mode)
{
    return QStringLiteral("SceneWorldProjectionMode.") + sceneWorldProjectionModeName(mode);
}

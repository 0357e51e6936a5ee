// One table: a mutation of a valid fixture and the exact message the decoder must give. A mutation
// that the format accepts but that changes hashed content expects "contentHash mismatch" (or, inside
// the visual surface, "visualSurface contentHash mismatch"): every rule before the hash passed.

#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/scene_world/scene_world_fixture.h"

#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// One row of the table: which document to start from, how to change it and what the decoder must
// say. The test at the end uses the members in that order, with the optional round trip between
// the change and the decode.
struct Mutation {
    // Also becomes the last part of the test name, so it must be unique in the table and hold just
    // letters, digits and underscores, as GoogleTest asks of parameter names.
    std::string name;
    std::string fixture;
    // Works on the test's own copy of the fixture and may change several fields, which a row needs
    // when one change alone would trip an earlier rule.
    std::function<void(Json &)> mutate;
    std::string message; // empty: decodes
    // Decoded as received over the wire (written out and parsed back). Off for values that no
    // parsed text can hold: an infinite number, nesting beyond the parser's limit.
    bool asReceived = true;
};

// GoogleTest finds this overload through the argument's type and prints the row name in failure
// output; without it the row would appear as a dump of raw bytes.
void PrintTo(const Mutation &m, std::ostream *os)
{
    *os << m.name;
}

// Builds the message for a field or rule from its path: W("seed") is "Invalid Scene World seed.",
// full stop included, so rows give the bare path.
std::string W(const std::string &path)
{
    return "Invalid Scene World " + path + ".";
}

// The second message form, used by the binding rows, with "projection: " before the detail:
// B("duplicate business object binding") gives "Invalid Scene World projection: duplicate business
// object binding."
std::string B(const std::string &detail)
{
    return "Invalid Scene World projection: " + detail + ".";
}

// At namespace scope, so the captureless lambdas in the table can name it too. Some rows copy a
// part of this fixture into another one to put a field where it does not belong.
const std::string full = "projection_full";
// Schema 1. Rows use it for fields that this schema refuses, such as a binding or a surface
// framing, and for the footprint and orientation rules of placements.
const std::string legacy = "projection_schema1";
// A placement with a transform, or an environment with an appearance, is refused in this fixture;
// rows add them from the full one to show it.
const std::string plain = "projection_plain";

// Gives a reference into the document, so assignments through it change p. The index must exist:
// the non-const operator[] extends an array with nulls instead of failing.
Json &placement(Json &p, std::size_t i)
{
    return p["placements"][i];
}

// The same care is needed with keys: naming one that is absent adds it, so a misspelt key in a row
// would test an unknown key instead of the field meant.
Json &transform(Json &p, std::size_t i)
{
    return p["placements"][i]["transform"];
}

// Decodes chunk i, lets the row edit the raw bytes and stores them again. Because setChunkBytes
// renews the base64, the lengths and the chunk hash, the decoder gets past the base64 and "chunk
// bytes" checks to the mesh rule the row is about.
void editChunk(Json &p, int i, const std::function<void(std::string &)> &edit)
{
    std::string bytes = chunkBytes(p, i);
    // The edit may also change the size, as the rows that append a byte or cut the chunk to 31
    // bytes do.
    edit(bytes);
    setChunkBytes(p, i, bytes);
}

// Full fixture chunk 0: groups (1: 6 vertices, 12 indices), (3: 5, 9), (4: 4, 6); 15 vertices,
// 27 indices, vertex data at 32 + 36 = 68, index buffer at 68 + 240 = 308.
constexpr std::size_t groupEntry(std::size_t g)
{
    // A 32-byte header comes first, then 12 bytes per group: the id at +0, the first index at +4
    // and the index count at +8. The three entries of chunk 0 therefore start at 32, 44 and 56.
    return 32 + 12 * g;
}
// The first index belongs to group 1, which owns vertices 0 to 5. Writing 6 here points into the
// next group's vertices, and 15 is one past the last vertex of the chunk; the rows expect the same
// message for both. The buffer holds 27 indices of 4 bytes, so the chunk ends at 416.
constexpr std::size_t chunk0Indices = 308;

// Index of the first surface chunk whose base64 text satisfies the predicate.
int findChunk(const Json &p, const std::function<bool(const std::string &)> &predicate)
{
    // The surface has 16 chunks, 4 by 4. The lowest match wins, so the choice is the same on each
    // run as long as the fixture does not change.
    for (int i = 0; i < 16; ++i) {
        if (predicate(p["visualSurface"]["chunks"][static_cast<std::size_t>(i)]["dataBase64"].get<std::string>())) {
            return i;
        }
    }
    // Throwing keeps a row from quietly doing nothing when the fixture has no chunk of the needed
    // shape. It happens while the row mutates, before the decoder is called, so it can't pass for
    // a decoder error.
    throw std::runtime_error("no chunk fits the mutation");
}

// A reference to the string inside the document, for rows that damage the text itself. Nothing
// else is renewed, so byteLength and contentHash still describe the old bytes.
std::string &base64Of(Json &p, int i)
{
    return p["visualSurface"]["chunks"][static_cast<std::size_t>(i)]["dataBase64"].get_ref<std::string &>();
}

// Sixty-four lower-case hex digits, so it passes the form check of a hash and fails where hashes
// are compared. Rows that test the form use upper-case letters instead.
const std::string otherHash(64, 'a');

// For units of several bytes, which the fill constructor of std::string can't repeat. 128 copies
// of a character outside the basic plane are 256 UTF-16 units and still accepted as a seed; 129
// copies are 258 units and refused.
std::string repeat(const std::string &unit, int count)
{
    std::string out;
    for (int k = 0; k < count; ++k) {
        out += unit;
    }
    return out;
}

// Parses a list written out in a row, for runs and for route cells. Going through text keeps 1 and
// 1.0 apart as integer and floating-point values, which the row on adjacent equal elevation runs
// relies on.
Json runs(const char *text)
{
    return Json::parse(text);
}

// Builds the whole table. Where a row makes more than one change, the extra ones keep earlier
// rules satisfied or show which of two broken rules is reported first.
std::vector<Mutation> mutations()
{
    // Expected when a changed value is acceptable in itself. Some rows come in pairs around a
    // limit: a seed of 256 units ends here, and one of 257 is refused as a field.
    const std::string mismatch = W("contentHash mismatch");
    // The counterpart inside the surface: a framing targetX of -4 is still in range and ends here,
    // while -4.0625 is refused as a field.
    const std::string surfaceMismatch = W("visualSurface contentHash mismatch");
    // Must stay a reference to the document that sceneWorldExpected() keeps for the whole run. The
    // rows that capture digests by reference are run after this function has returned, when a
    // local copy would be gone.
    const Json &digests = sceneWorldExpected()["compilerDigests"];
    // A whole number written as a real is not treated alike in each field, so the rows spell it
    // out: grid width 64.0 passes its rule and changes the hash, schemaVersion 2.0 and run length
    // 16.0 are refused, and a surface planRevision of 42.0 decodes. A change to one of these rules
    // has to be made field by field.
    return {
        // Envelope and snapshot.
        {"unknown_top_level_key", full, [](Json &p) { p["extra"] = 1; }, W("projection keys")},
        {"deeply_nested_unknown_key", full,
         [](Json &p) { p["extra"] = Json::parse(std::string(100000, '[') + std::string(100000, ']')); },
         W("projection value"), false},
        {"missing_routes", full, [](Json &p) { p.erase("routes"); }, W("projection keys")},
        {"non_finite_number", full, [](Json &p) { p["seed"] = std::numeric_limits<double>::infinity(); },
         W("projection value"), false},
        {"schema_version_real", full, [](Json &p) { p["schemaVersion"] = 2.0; }, W("schemaVersion")},
        {"schema_version_3", full, [](Json &p) { p["schemaVersion"] = 3; }, W("schemaVersion")},
        {"projection_version_4", full, [](Json &p) { p["projectionVersion"] = 4; }, W("projectionVersion")},
        {"projection_version_with_schema_1", legacy, [](Json &p) { p["projectionVersion"] = 3; },
         W("transform schema")},
        {"schema_2_without_inventory_hash", full, [](Json &p) { p.erase("businessInventoryHash"); },
         W("businessInventoryHash")},
        {"inventory_hash_upper_case", full, [](Json &p) { p["businessInventoryHash"] = std::string(64, 'A'); },
         W("businessInventoryHash")},
        {"schema_1_with_inventory_hash", legacy, [](Json &p) { p["businessInventoryHash"] = otherHash; },
         W("businessInventoryHash schema")},
        {"plan_revision_0", full, [](Json &p) { p["planRevision"] = 0; }, W("planRevision")},
        {"plan_revision_2_pow_53", full, [](Json &p) { p["planRevision"] = 9007199254740992; }, W("planRevision")},
        {"plan_revision_real", full, [](Json &p) { p["planRevision"] = 42.0; }, W("planRevision")},
        {"content_hash_upper_case", full, [](Json &p) { p["contentHash"] = std::string(64, 'F'); }, W("contentHash")},
        {"content_hash_other", full, [](Json &p) { p["contentHash"] = otherHash; }, mismatch},
        {"compiler_version_of_schema_1", full, [](Json &p) { p["compilerVersion"] = "scene-compiler-v3"; },
         W("unsupported visual fidelity contract")},
        {"grammar_version_empty", full, [](Json &p) { p["sceneGrammarVersion"] = ""; }, W("sceneGrammarVersion")},
        {"seed_256_units", full, [](Json &p) { p["seed"] = std::string(256, 's'); }, mismatch},
        {"seed_257_units", full, [](Json &p) { p["seed"] = std::string(257, 's'); }, W("seed")},
        {"seed_128_supplementary_chars", full, [](Json &p) { p["seed"] = repeat("\U0001F600", 128); }, mismatch},
        {"seed_129_supplementary_chars", full, [](Json &p) { p["seed"] = repeat("\U0001F600", 129); }, W("seed")},
        {"seed_trailing_space", full, [](Json &p) { p["seed"] = "seed "; }, W("seed")},
        {"seed_leading_ideographic_space", full, [](Json &p) { p["seed"] = "\u3000seed"; }, W("seed")},
        {"seed_trailing_bom", full, [](Json &p) { p["seed"] = "seed\ufeff"; }, W("seed")},
        {"seed_inner_tab", full, [](Json &p) { p["seed"] = "se\ted"; }, W("seed")},
        {"seed_inner_space", full, [](Json &p) { p["seed"] = "se ed"; }, mismatch},
        {"seed_not_text", full, [](Json &p) { p["seed"] = 7; }, W("seed")},

        // Grid and chunks.
        {"grid_width_real", full, [](Json &p) { p["grid"]["width"] = 64.0; }, mismatch},
        {"grid_width_65", full, [](Json &p) { p["grid"]["width"] = 65; }, W("grid contract")},
        {"grid_step_1", full, [](Json &p) { p["grid"]["elevation"]["step"] = 1; }, W("grid contract")},
        {"grid_codec", full, [](Json &p) { p["grid"]["chunkCodec"] = "RLE_V2"; }, W("grid contract")},
        {"grid_extra_key", full, [](Json &p) { p["grid"]["depth"] = 1; }, W("grid keys")},
        {"grid_elevation_not_object", full, [](Json &p) { p["grid"]["elevation"] = 12; }, W("grid.elevation")},
        {"grid_elevation_extra_key", full, [](Json &p) { p["grid"]["elevation"]["x"] = 1; }, W("grid.elevation keys")},
        {"chunks_15", full, [](Json &p) { p["chunks"].erase(15); }, W("chunk count")},
        {"chunks_17", full, [](Json &p) { p["chunks"].push_back(p["chunks"][0]); }, W("chunks")},
        {"chunks_swapped", full, [](Json &p) { std::swap(p["chunks"][0], p["chunks"][1]); },
         W("chunk order/coverage")},
        {"chunk_x_real", full, [](Json &p) { p["chunks"][1]["chunkX"] = 1.0; }, mismatch},
        {"chunk_extra_key", full, [](Json &p) { p["chunks"][0]["y"] = 0; }, W("chunks[0] keys")},
        {"chunk_not_object", full, [](Json &p) { p["chunks"][2] = 2; }, W("chunks[2]")},
        {"chunk_data_extra_key", full, [](Json &p) { p["chunks"][0]["data"]["depth"] = 1; },
         W("chunks[0].data keys")},
        {"chunk_codec", full, [](Json &p) { p["chunks"][0]["data"]["codec"] = "RLE"; }, W("chunk codec/dimensions")},
        {"chunk_height_15", full, [](Json &p) { p["chunks"][5]["data"]["height"] = 15; },
         W("chunk codec/dimensions")},
        {"chunk_width_real", full, [](Json &p) { p["chunks"][5]["data"]["width"] = 16.0; }, mismatch},
        {"runs_adjacent_equal_status", full,
         [](Json &p) { p["chunks"][3]["data"]["statusRuns"] = runs(R"([{"value":"WATER","length":100},{"value":"WATER","length":156}])"); },
         W("chunks[3].statusRuns adjacent equal runs")},
        {"runs_adjacent_equal_integer_and_real", full,
         [](Json &p) { p["chunks"][3]["data"]["elevationRuns"] = runs(R"([{"value":1,"length":100},{"value":1.0,"length":156}])"); },
         W("chunks[3].elevationRuns adjacent equal runs")},
        {"runs_total_255", full,
         [](Json &p) { p["chunks"][3]["data"]["statusRuns"] = runs(R"([{"value":"WATER","length":255}])"); },
         W("chunks[3].statusRuns decoded length")},
        {"runs_total_passes_256", full,
         [](Json &p) { p["chunks"][3]["data"]["statusRuns"] = runs(R"([{"value":"WATER","length":200},{"value":"WALKABLE","length":100},{"value":"BAD","length":1}])"); },
         W("chunks[3].statusRuns decoded length")},
        {"run_length_real", full, [](Json &p) { p["chunks"][0]["data"]["elevationRuns"][0]["length"] = 16.0; },
         W("chunks[0].elevationRuns[0].length")},
        {"run_length_0", full, [](Json &p) { p["chunks"][0]["data"]["materialRuns"][0]["length"] = 0; },
         W("chunks[0].materialRuns[0].length")},
        {"run_elevation_quarter", full,
         [](Json &p) { p["chunks"][0]["data"]["elevationRuns"] = runs(R"([{"value":2.25,"length":256}])"); },
         W("chunks[0].elevationRuns[0].value")},
        {"run_elevation_12_5", full,
         [](Json &p) { p["chunks"][0]["data"]["elevationRuns"] = runs(R"([{"value":12,"length":1},{"value":12.5,"length":255}])"); },
         W("chunks[0].elevationRuns[1].value")},
        {"run_elevation_0_and_12", full,
         [](Json &p) { p["chunks"][0]["data"]["elevationRuns"] = runs(R"([{"value":0,"length":1},{"value":12,"length":255}])"); },
         mismatch},
        {"run_material_unknown", full, [](Json &p) { p["chunks"][0]["data"]["materialRuns"][0]["value"] = "LAVA"; },
         W("chunks[0].materialRuns[0].value")},
        {"run_extra_key", full, [](Json &p) { p["chunks"][0]["data"]["statusRuns"][0]["note"] = 1; },
         W("chunks[0].statusRuns[0] keys")},
        {"run_not_object", full, [](Json &p) { p["chunks"][0]["data"]["statusRuns"][0] = "WATER"; },
         W("chunks[0].statusRuns[0]")},
        {"runs_257", full,
         [](Json &p) {
             // 257 runs of one cell, for a chunk of 16 by 16 = 256 cells. The message names the
             // list itself and not its decoded length, so the number of runs is refused before
             // their lengths are added up.
             Json list = Json::array();
             for (int k = 0; k < 257; ++k) {
                 // Alternating values, BLOCKED for even k and WATER for odd, so no two neighbours
                 // are equal and the adjacent-runs rule can't be what fails.
                 list.push_back({{"value", k % 2 ? "WATER" : "BLOCKED"}, {"length", 1}});
             }
             p["chunks"][0]["data"]["statusRuns"] = list;
         },
         W("chunks[0].statusRuns")},

        // Regions: plaza-core is centre (32, 32), radius (6, 5), bounds (26, 27, 13, 11).
        {"region_shape_bounds", full, [](Json &p) { p["regions"][0]["bounds"]["width"] = 12; },
         W("regions[0].shape bounds")},
        {"region_bounds_width_leaves_grid", full, [](Json &p) { p["regions"][0]["bounds"]["width"] = 39; },
         W("regions[0].bounds.width")},
        {"region_bounds_x_real", full, [](Json &p) { p["regions"][0]["bounds"]["x"] = 26.0; },
         W("regions[0].bounds.x")},
        {"region_center_0", full, [](Json &p) { p["regions"][0]["shape"]["centerX"] = 0; },
         W("regions[0].shape.centerX")},
        {"region_center_63", full, [](Json &p) { p["regions"][0]["shape"]["centerZ"] = 63; },
         W("regions[0].shape.centerZ")},
        {"region_radius_32", full, [](Json &p) { p["regions"][0]["shape"]["radiusX"] = 32; },
         W("regions[0].shape.radiusX")},
        {"region_rotation_45", full, [](Json &p) { p["regions"][0]["shape"]["rotation"] = 45; },
         W("regions[0].shape.rotation")},
        {"region_rotation_360", full, [](Json &p) { p["regions"][0]["shape"]["rotation"] = 360; },
         W("regions[0].shape.rotation")},
        {"region_preset_unknown", full, [](Json &p) { p["regions"][0]["shape"]["preset"] = "VOLCANO"; },
         W("regions[0].shape.preset")},
        {"region_shape_extra_key", full, [](Json &p) { p["regions"][0]["shape"]["skew"] = 0; },
         W("regions[0].shape keys")},
        {"region_duplicate_id", full, [](Json &p) { p["regions"][1]["id"] = "plaza-core"; },
         W("duplicate region ref")},
        {"region_tag_65", full, [](Json &p) { p["regions"][0]["tags"][0] = std::string(65, 't'); },
         W("regions[0].tag")},
        {"region_tag_64", full, [](Json &p) { p["regions"][0]["tags"][0] = std::string(64, 't'); }, mismatch},
        {"region_17_tags", full,
         [](Json &p) {
             Json tags = Json::array();
             for (int k = 0; k < 17; ++k) {
                 // Distinct tags, t0 to t16, because repeated ones would break the duplicate rule
                 // as well and blur which rule is tested.
                 tags.push_back("t" + std::to_string(k));
             }
             p["regions"][0]["tags"] = tags;
         },
         W("regions[0].tags")},
        {"region_duplicate_tag", full, [](Json &p) { p["regions"][0]["tags"][1] = p["regions"][0]["tags"][0]; },
         W("regions[0].tags duplicate")},
        {"region_protected_number", full, [](Json &p) { p["regions"][0]["protected"] = 1; },
         W("regions[0].protected")},
        {"region_extra_key", full, [](Json &p) { p["regions"][0]["name"] = "x"; }, W("regions[0] keys")},
        {"regions_65", full,
         [](Json &p) {
             // Copies of the first region share its id, yet the expected message is about the list
             // and not "duplicate region ref": the count is checked first.
             while (p["regions"].size() < 65) {
                 p["regions"].push_back(p["regions"][0]);
             }
         },
         W("regions")},

        // Routes: 0 joins p-1 and p-workshop, 1 joins two regions, 2 has only the required keys.
        {"route_single_cell", full, [](Json &p) { p["routes"][0]["cells"] = Json::array({p["routes"][0]["cells"][0]}); },
         W("routes[0].cells")},
        {"route_diagonal_step", full, [](Json &p) { p["routes"][2]["cells"] = runs(R"([{"x":40,"z":20},{"x":41,"z":21}])"); },
         W("routes[2] route cardinal traversal")},
        {"route_revisits_cell", full,
         [](Json &p) { p["routes"][2]["cells"] = runs(R"([{"x":40,"z":20},{"x":41,"z":20},{"x":40,"z":20}])"); },
         W("routes[2].cells duplicate")},
        {"route_cell_off_grid", full, [](Json &p) { p["routes"][2]["cells"][1]["x"] = 64; },
         W("routes[2].cells[1].x")},
        {"route_unknown_object", full, [](Json &p) { p["routes"][0]["fromObjectId"] = "nobody"; },
         W("routes[0].fromObjectId ref")},
        {"route_bad_cells_before_ref", full,
         [](Json &p) {
             // Two broken rules at once: an unknown object and a route of one cell. The message
             // for the cells shows that they are read before the reference is looked up.
             p["routes"][0]["fromObjectId"] = "nobody";
             // The new array is built from the old cells before the assignment replaces them, so
             // the first cell survives as a copy.
             p["routes"][0]["cells"] = Json::array({p["routes"][0]["cells"][0]});
         },
         W("routes[0].cells")},
        {"route_unknown_region", full, [](Json &p) { p["routes"][1]["toRegionId"] = "nowhere"; },
         W("routes[1].toRegionId ref")},
        {"route_extra_key", full, [](Json &p) { p["routes"][2]["name"] = "path"; }, W("routes[2] keys")},
        {"route_missing_width", full, [](Json &p) { p["routes"][2].erase("width"); }, W("routes[2] keys")},
        {"route_duplicate_id", full, [](Json &p) { p["routes"][2]["id"] = p["routes"][0]["id"]; },
         W("duplicate route ref")},
        {"route_kind_unknown", full, [](Json &p) { p["routes"][0]["kind"] = "TUNNEL"; }, W("routes[0].kind")},
        {"route_width_4", full, [](Json &p) { p["routes"][0]["width"] = 4; }, W("routes[0].width")},

        // Transformed placements: 0 HOUSE at (10, 10) rotation 0; 1 WORKSHOP at (20.5, 20) rotation 90;
        // 2 VOICE_ROOM; 3 TREE at scale 2; 4 BENCH; 5 LAMP at 45 degrees; 6 CAFE.
        {"house_rotated_minus_90", full,
         [](Json &p) {
             // The house covers 4 by 4 cells, so a quarter turn keeps its grid point and
             // footprint; the facing and the entrance are what must follow the rotation.
             transform(p, 0)["rotationDegrees"] = -90;
             placement(p, 0)["facing"] = "WEST";
             // One cell outside the west side: the centre 10, less half the width, 2, less 1 is 7,
             // and z stays on the centre line.
             placement(p, 0)["entrance"] = {{"x", 7}, {"z", 10}};
         },
         mismatch},
        {"house_rotated_without_facing", full, [](Json &p) { transform(p, 0)["rotationDegrees"] = -90; },
         W("transform geometry")},
        {"house_entrance_misplaced", full, [](Json &p) { placement(p, 0)["entrance"]["z"] = 8; },
         W("transform entrance")},
        {"house_entrance_real", full, [](Json &p) { placement(p, 0)["entrance"]["x"] = 10.0; },
         W("placements[0].entrance.x")},
        {"house_entrance_off_grid", full,
         [](Json &p) {
             // The outline still fits with this centre: 2 less half of the 4 cells gives grid row
             // 0.
             transform(p, 0)["center"]["z"] = 2;
             placement(p, 0)["gridPoint"]["z"] = 0;
             // The entrance lies one cell before the outline, at -1. The grid point was moved
             // along with the centre, so the entrance is the one field left outside the grid.
             placement(p, 0)["entrance"]["z"] = -1;
         },
         W("placements[0].entrance.z")},
        {"house_outline_leaves_grid", full,
         [](Json &p) {
             // Half of the 4 cells before centre 1 puts the start of the outline at -1, outside
             // the grid.
             transform(p, 0)["center"]["z"] = 1;
             // A grid point of 0 is valid as a field but does not match the outline's -1, so it is
             // the geometry rule that answers.
             placement(p, 0)["gridPoint"]["z"] = 0;
         },
         W("transform geometry")},
        {"house_grid_point_off_by_one", full, [](Json &p) { placement(p, 0)["gridPoint"]["x"] = 9; },
         W("transform geometry")},
        {"house_scaled_planar", full,
         [](Json &p) {
             // Scaling x by 2 and z by 0.5 turns the 4 by 4 house into 8 by 2 cells. The y scale
             // stays 1, as a building with another one is refused.
             transform(p, 0)["scale"] = {{"x", 2}, {"y", 1}, {"z", 0.5}};
             // The centre less half of the new size: 10 - 4 = 6 for x, and 10 - 1 = 9 for z on the
             // next line.
             placement(p, 0)["gridPoint"]["x"] = 6;
             placement(p, 0)["gridPoint"]["z"] = 9;
             placement(p, 0)["footprint"] = {{"width", 8}, {"height", 2}};
             // One cell in front of the new outline: 9 - 1 = 8, on the same x as the centre. With
             // the grid point, footprint and entrance in step with the scale, just the hash is
             // left to differ.
             placement(p, 0)["entrance"] = {{"x", 10}, {"z", 8}};
         },
         mismatch},
        {"house_scale_y", full, [](Json &p) { transform(p, 0)["scale"]["y"] = 1.5; }, W("building planar size")},
        {"house_draw_layer", full, [](Json &p) { transform(p, 0)["drawLayer"] = 1; }, W("building planar size")},
        {"workshop_footprint_height", full, [](Json &p) { placement(p, 1)["footprint"]["height"] = 5; },
         W("transform geometry")},
        {"workshop_footprint_extra_key", full, [](Json &p) { placement(p, 1)["footprint"]["depth"] = 1; },
         W("transform footprint keys")},
        {"workshop_footprint_not_object", full, [](Json &p) { placement(p, 1)["footprint"] = 5; },
         W("transform footprint")},
        {"workshop_footprint_width_65", full, [](Json &p) { placement(p, 1)["footprint"]["width"] = 65; },
         W("transform footprint width")},
        {"workshop_footprint_height_real", full, [](Json &p) { placement(p, 1)["footprint"]["height"] = 6.0; },
         W("transform footprint height")},
        {"tree_scale_not_uniform", full, [](Json &p) { transform(p, 3)["scale"]["z"] = 1.5; },
         W("decoration uniform scale")},
        {"tree_scale_too_small", full, [](Json &p) { transform(p, 3)["scale"] = {{"x", 0.2}, {"y", 0.2}, {"z", 0.2}}; },
         W("decoration uniform scale")},
        {"house_as_rock_has_no_skin", full,
         [](Json &p) {
             // Kind and asset key change together, so the asset still fits the kind and the check
             // that gives "placements[0].assetKey kind" is passed.
             placement(p, 0)["objectKind"] = "ROCK";
             placement(p, 0)["assetKey"] = "scenery/rock_v2";
             // A short text, so the length rule that refuses 97 units does not answer before the
             // rule on supported skins.
             transform(p, 0)["skinKey"] = "building/ROCK";
         },
         W("transform skin unsupported")},
        {"house_skin_is_asset_key", full, [](Json &p) { transform(p, 0)["skinKey"] = "building/house_v2"; },
         W("transform skin unsupported")},
        {"tree_with_bench_skin", full, [](Json &p) { transform(p, 3)["skinKey"] = "seed/tandemo/bench"; },
         W("transform skin unsupported")},
        {"skin_97_units", full, [](Json &p) { transform(p, 0)["skinKey"] = std::string(97, 'k'); },
         W("transform skin")},
        {"voice_room_draw_layer", full, [](Json &p) { transform(p, 2)["drawLayer"] = 1; }, W("voice transform")},
        {"voice_room_scaled", full, [](Json &p) { transform(p, 2)["scale"]["x"] = 1.5; }, W("voice transform")},
        {"center_beyond_grid", full, [](Json &p) { transform(p, 0)["center"]["x"] = 64.5; }, W("transform number")},
        {"rotation_beyond_360", full, [](Json &p) { transform(p, 0)["rotationDegrees"] = 360.5; },
         W("transform number")},
        {"rotation_text", full, [](Json &p) { transform(p, 0)["rotationDegrees"] = "0"; }, W("transform number")},
        {"scale_zero", full, [](Json &p) { transform(p, 3)["scale"]["x"] = 0; }, W("transform number")},
        {"scale_beyond_256", full, [](Json &p) { transform(p, 3)["scale"]["y"] = 256.5; }, W("transform number")},
        {"draw_layer_11", full, [](Json &p) { transform(p, 3)["drawLayer"] = 11; }, W("draw layer")},
        {"draw_layer_real", full, [](Json &p) { transform(p, 3)["drawLayer"] = 2.0; }, W("draw layer")},
        {"transform_missing", full, [](Json &p) { placement(p, 0).erase("transform"); }, W("placements[0] keys")},
        {"transform_extra_key", full, [](Json &p) { transform(p, 0)["opacity"] = 1; }, W("transform keys")},
        {"transform_center_missing_z", full, [](Json &p) { transform(p, 0)["center"].erase("z"); },
         W("transform center keys")},
        {"transform_scale_not_object", full, [](Json &p) { transform(p, 0)["scale"] = 1; }, W("transform scale")},

        // Placement fields and bindings.
        {"placement_kind_unknown", full, [](Json &p) { placement(p, 0)["objectKind"] = "CASTLE"; },
         W("placements[0].objectKind")},
        {"placement_region_unknown", full, [](Json &p) { placement(p, 0)["regionId"] = "nowhere"; },
         W("placements[0].regionId ref")},
        {"placement_asset_of_other_kind", full, [](Json &p) { placement(p, 0)["assetKey"] = "building/cafe_v2"; },
         W("placements[0].assetKey kind")},
        {"placement_facing_unknown", full, [](Json &p) { placement(p, 0)["facing"] = "UP"; },
         W("placements[0].facing")},
        {"placement_locked_text", full, [](Json &p) { placement(p, 0)["locked"] = "no"; }, W("placements[0].locked")},
        {"placement_grid_elevation_quarter", full, [](Json &p) { placement(p, 0)["gridPoint"]["elevation"] = 2.25; },
         W("placements[0].gridPoint.elevation")},
        {"placement_duplicate_object_id", full, [](Json &p) { placement(p, 1)["objectId"] = "p-1"; },
         W("duplicate business ref")},
        {"placements_257", full,
         [](Json &p) {
             // The copies also repeat the object id, but the count is refused first, so "duplicate
             // business ref" is not the message. A list of 256 is still accepted.
             while (p["placements"].size() < 257) {
                 p["placements"].push_back(p["placements"][0]);
             }
         },
         W("placements")},
        {"binding_null", full, [](Json &p) { placement(p, 0)["binding"] = nullptr; },
         B("placements[0].binding object")},
        {"binding_extra_key", full, [](Json &p) { placement(p, 0)["binding"]["note"] = "x"; },
         B("placements[0].binding shape")},
        {"binding_missing_id", full, [](Json &p) { placement(p, 0)["binding"].erase("targetId"); },
         B("placements[0].binding shape")},
        {"binding_type_unknown", full, [](Json &p) { placement(p, 0)["binding"]["targetType"] = "USER"; },
         B("placements[0].binding.targetType")},
        {"binding_type_of_other_kind", full, [](Json &p) { placement(p, 0)["binding"]["targetType"] = "DECORATION"; },
         B("placements[0].binding contract")},
        {"binding_rock_as_decoration", plain,
         [](Json &p) {
             // ROCK with its matching asset satisfies the placement rules, which leaves the
             // pairing of kind and target type to fail.
             placement(p, 2)["objectKind"] = "ROCK";
             placement(p, 2)["assetKey"] = "scenery/rock_v2";
             // DECORATION is a known target type, unlike USER in an earlier row, so the message is
             // about the contract and not about the targetType field.
             placement(p, 2)["binding"]["targetType"] = "DECORATION";
         },
         B("placements[2].binding contract")},
        {"binding_id_mixed_case", full, [](Json &p) { placement(p, 0)["binding"]["targetId"] = "House_1"; }, mismatch},
        {"binding_id_leading_dash", full, [](Json &p) { placement(p, 0)["binding"]["targetId"] = "-house"; },
         B("placements[0].binding.targetId")},
        {"binding_id_64_units", full, [](Json &p) { placement(p, 0)["binding"]["targetId"] = std::string(64, 'h'); },
         mismatch},
        {"binding_id_65_units", full, [](Json &p) { placement(p, 0)["binding"]["targetId"] = std::string(65, 'h'); },
         B("placements[0].binding.targetId")},
        {"binding_id_token_like", full, [](Json &p) { placement(p, 0)["binding"]["targetId"] = "heyjabcdefghij"; },
         B("placements[0].binding.targetId")},
        {"binding_id_short_eyj", full, [](Json &p) { placement(p, 0)["binding"]["targetId"] = "eyjabcdefghi"; },
         mismatch},
        {"binding_id_amz_signature", full,
         [](Json &p) { placement(p, 0)["binding"]["targetId"] = "img/X-Amz-Signature-1"; },
         B("placements[0].binding.targetId")},
        {"binding_id_web_address", full,
         [](Json &p) { placement(p, 0)["binding"]["targetId"] = "https://example.com"; },
         B("placements[0].binding.targetId")},
        {"binding_id_bearer", full, [](Json &p) { placement(p, 0)["binding"]["targetId"] = "Bearer abc"; },
         B("placements[0].binding.targetId")},
        {"binding_id_not_text", full, [](Json &p) { placement(p, 0)["binding"]["targetId"] = 1; },
         B("placements[0].binding.targetId")},
        {"binding_duplicate_target", full, [](Json &p) { placement(p, 1)["binding"] = placement(p, 0)["binding"]; },
         B("duplicate business object binding")},
        {"untransformed_with_transform", plain,
         [](Json &p) { placement(p, 0)["transform"] = sceneWorldFixture(full)["placements"][0]["transform"]; },
         W("placements[0] keys")},
        {"schema_1_with_binding", legacy,
         [](Json &p) { placement(p, 0)["binding"] = {{"targetType", "BUILDING"}, {"targetId", "x"}}; },
         W("placements[0] keys")},
        {"bench_facing_east", legacy, [](Json &p) { placement(p, 1)["facing"] = "EAST"; },
         W("placements[1].footprint orientation")},
        {"bench_footprint_turned", legacy, [](Json &p) { placement(p, 1)["footprint"] = {{"width", 1}, {"height", 2}}; },
         W("placements[1].footprint contract")},
        {"bench_footprint_9", legacy, [](Json &p) { placement(p, 1)["footprint"]["width"] = 9; },
         W("placements[1].footprint.width")},
        {"square_footprint_faces_any_side", legacy, [](Json &p) { placement(p, 2)["facing"] = "EAST"; }, mismatch},

        // System scenery: 0 tree_v2 TREE_PINE_B, 1 legacy TREE_PINE_A, 2 dock, 3 bench, 4 coral, 5 FENCE_B.
        {"scenery_variant_of_other_asset", full, [](Json &p) { p["systemScenery"][0]["variant"] = "ROCK_LOW_A"; },
         W("systemScenery[0].variant asset")},
        {"scenery_variant_unknown", full, [](Json &p) { p["systemScenery"][0]["variant"] = "TREE_OAK"; },
         W("systemScenery[0].variant")},
        {"scenery_legacy_with_variant", full, [](Json &p) { p["systemScenery"][1]["variant"] = "TREE_PINE_A"; },
         W("systemScenery[1].variant asset")},
        {"scenery_building_asset", full, [](Json &p) { p["systemScenery"][0]["assetKey"] = "building/house_v2"; },
         W("systemScenery[0].assetKey system")},
        {"scenery_dock_variant_as_asset", full,
         [](Json &p) {
             // A variant name does not count as an asset key, even on the item that is a dock.
             p["systemScenery"][2]["assetKey"] = "DOCK_A";
             // Removed because a variant is checked against its asset and could bring in a message
             // of its own, "variant asset".
             p["systemScenery"][2].erase("variant");
         },
         W("systemScenery[2].assetKey system")},
        {"scenery_decoration_asset", full, [](Json &p) { p["systemScenery"][1]["assetKey"] = "decoration/sign_v2"; },
         W("systemScenery[1].assetKey system")},
        {"scenery_dock_facing_east", full, [](Json &p) { p["systemScenery"][2]["facing"] = "EAST"; },
         W("systemScenery[2].footprint orientation")},
        {"scenery_accent_unknown", full, [](Json &p) { p["systemScenery"][0]["accent"] = "GLITTER"; },
         W("systemScenery[0].accent")},
        {"scenery_accent_on_any_kind", full, [](Json &p) { p["systemScenery"][5]["accent"] = "CORAL"; }, mismatch},
        {"scenery_extra_key", full, [](Json &p) { p["systemScenery"][0]["note"] = 1; }, W("systemScenery[0] keys")},
        {"scenery_entrance_off_grid", full, [](Json &p) { p["systemScenery"][0]["entrance"]["z"] = -1; },
         W("systemScenery[0].entrance.z")},
        {"scenery_513", full,
         [](Json &p) {
             // Appends just what is missing, so the row reaches 513 items whatever smaller number
             // the fixture holds.
             while (p["systemScenery"].size() < 513) {
                 p["systemScenery"].push_back(p["systemScenery"][0]);
             }
         },
         W("systemScenery")},

        // Environment.
        {"appearance_without_projection_version", plain,
         [](Json &p) { p["environment"]["appearance"] = sceneWorldFixture(full)["environment"]["appearance"]; },
         W("appearance scope")},
        {"appearance_lower_case_color", full, [](Json &p) { p["environment"]["appearance"]["sea"] = "#1f6f8b"; },
         W("appearance color")},
        {"appearance_short_color", full, [](Json &p) { p["environment"]["appearance"]["roof"] = "#FFF"; },
         W("appearance color")},
        {"appearance_missing_facade", full, [](Json &p) { p["environment"]["appearance"].erase("facade"); },
         W("environment.appearance keys")},
        {"appearance_version_real", full, [](Json &p) { p["environment"]["appearance"]["schemaVersion"] = 1.0; },
         mismatch},
        {"appearance_version_2", full, [](Json &p) { p["environment"]["appearance"]["schemaVersion"] = 2; },
         W("appearance version")},
        {"environment_time_unknown", full, [](Json &p) { p["environment"]["timeOfDay"] = "NOON"; },
         W("environment.timeOfDay")},
        {"environment_extra_key", full, [](Json &p) { p["environment"]["wind"] = "CALM"; }, W("environment keys")},
        {"environment_not_object", full, [](Json &p) { p["environment"] = "DAY"; }, W("environment")},

        // Visual surface and its mesh chunks (after the projection hash).
        {"surface_schema_real", full, [](Json &p) { p["visualSurface"]["schemaVersion"] = 2.0; },
         W("visualSurface schema")},
        {"surface_schema_3", full, [](Json &p) { p["visualSurface"]["schemaVersion"] = 3; }, W("visualSurface schema")},
        {"surface_compiler_upper_case", full,
         [](Json &p) { p["visualSurface"]["compilerArtifactSha256"] = std::string(64, 'A'); },
         W("visualSurface.compilerArtifactSha256")},
        {"surface_compiler_unknown", full,
         [&digests](Json &p) { p["visualSurface"]["compilerArtifactSha256"] = digests["unknown"]; },
         W("visualSurface contract")},
        {"surface_schema_1_with_schema_2_compiler", legacy,
         [&digests](Json &p) { p["visualSurface"]["compilerArtifactSha256"] = digests["schema2"]; },
         W("visualSurface contract")},
        {"surface_schema_2_with_any_schema_compiler", full,
         [&digests](Json &p) { p["visualSurface"]["compilerArtifactSha256"] = digests["anySchema"]; }, ""},
        {"surface_schema_2_with_catalog_compiler", full,
         [&digests](Json &p) { p["visualSurface"]["compilerArtifactSha256"] = digests["schema2Catalog"]; }, ""},
        {"surface_plan_revision_other", full, [](Json &p) { p["visualSurface"]["planRevision"] = 41; },
         W("visualSurface contract")},
        {"surface_plan_revision_real", full, [](Json &p) { p["visualSurface"]["planRevision"] = 42.0; }, ""},
        {"surface_source_hash_other", full, [](Json &p) { p["visualSurface"]["sourceProjectionHash"] = otherHash; },
         W("visualSurface contract")},
        {"surface_codec_of_schema_1", full, [](Json &p) { p["visualSurface"]["chunkCodec"] = "VISUAL_MESH_Q16_V1"; },
         W("visualSurface contract")},
        {"surface_catalog_other", full, [](Json &p) { p["visualSurface"]["assetCatalogVersion"] = "scene-assets-v3"; },
         W("visualSurface contract")},
        {"surface_schema_1_with_framing", legacy,
         [](Json &p) { p["visualSurface"]["framing"] = sceneWorldFixture(full)["visualSurface"]["framing"]; },
         W("visualSurface keys")},
        {"surface_schema_2_without_framing", full, [](Json &p) { p["visualSurface"].erase("framing"); },
         W("visualSurface keys")},
        {"surface_hash_upper_case", full, [](Json &p) { p["visualSurface"]["contentHash"] = std::string(64, 'B'); },
         W("visualSurface.contentHash")},
        {"surface_hash_other", full, [](Json &p) { p["visualSurface"]["contentHash"] = otherHash; }, surfaceMismatch},
        {"surface_total_beyond_limit", full, [](Json &p) { p["visualSurface"]["totalByteLength"] = 786433; },
         W("visualSurface.totalByteLength")},
        {"surface_total_off_by_one", full,
         [](Json &p) { p["visualSurface"]["totalByteLength"] = p["visualSurface"]["totalByteLength"].get<int>() + 1; },
         W("visualSurface total bytes")},
        {"surface_total_off_after_bad_chunk", full,
         [](Json &p) {
             // Two broken rules again: a total that is one too high and a chunk with a foreign
             // hash. The chunk is the one reported, so the total is compared after the chunks.
             p["visualSurface"]["totalByteLength"] = p["visualSurface"]["totalByteLength"].get<int>() + 1;
             // Chunk 15 is the last one, which shows that the decoder goes through the whole list
             // before it looks at the total.
             p["visualSurface"]["chunks"][15]["contentHash"] = otherHash;
         },
         W("visualSurface chunk bytes")},
        {"surface_15_chunks", full, [](Json &p) { p["visualSurface"]["chunks"].erase(15); },
         W("visualSurface chunk count")},
        {"surface_chunk_order", full, [](Json &p) { p["visualSurface"]["chunks"][0]["x"] = 1; },
         W("visualSurface chunk order")},
        {"surface_chunk_x_4", full, [](Json &p) { p["visualSurface"]["chunks"][0]["x"] = 4; },
         W("visualSurface.chunks[0].x")},
        {"surface_chunk_extra_key", full, [](Json &p) { p["visualSurface"]["chunks"][3]["codec"] = "x"; },
         W("visualSurface.chunks[3] keys")},
        {"surface_chunk_byte_length_65537", full, [](Json &p) { p["visualSurface"]["chunks"][0]["byteLength"] = 65537; },
         W("visualSurface.chunks[0].byteLength")},
        {"surface_chunk_byte_length_other", full,
         [](Json &p) {
             // A reference, so the next line writes into the document. One more than the true
             // length still passes as a byteLength field but no longer fits the decoded bytes.
             auto &length = p["visualSurface"]["chunks"][0]["byteLength"];
             length = length.get<int>() + 1;
         },
         W("visualSurface chunk bytes")},
        {"surface_chunk_hash_other", full, [](Json &p) { p["visualSurface"]["chunks"][0]["contentHash"] = otherHash; },
         W("visualSurface chunk bytes")},
        {"surface_chunk_hash_upper_case", full,
         [](Json &p) { p["visualSurface"]["chunks"][0]["contentHash"] = std::string(64, 'C'); },
         W("visualSurface.chunks[0].contentHash")},
        {"surface_chunk_base64_empty", full, [](Json &p) { p["visualSurface"]["chunks"][0]["dataBase64"] = ""; },
         W("visualSurface.chunks[0].dataBase64")},
        {"base64_url_safe_alphabet", full,
         [](Json &p) {
             // The row needs a character that differs between the two base64 alphabets, and a
             // given chunk need not contain one.
             const int i = findChunk(p, [](const std::string &t) { return t.find_first_of("+/") != std::string::npos; });
             for (char &c : base64Of(p, i)) {
                 // The expected message is "chunk bytes", not the "chunk base64" that a '*' gives,
                 // so text in this alphabet gets past the first check and is refused at the later
                 // one.
                 c = c == '+' ? '-' : c == '/' ? '_' : c;
             }
         },
         W("visualSurface chunk bytes")},
        {"base64_missing_padding", full,
         [](Json &p) {
             // Text without padding has no '=' to drop, so the row looks for a chunk whose byte
             // count is not a multiple of 3.
             const int i = findChunk(p, [](const std::string &t) { return t.back() == '='; });
             // Leaves a text whose length is no longer a multiple of 4.
             base64Of(p, i).pop_back();
         },
         W("visualSurface chunk base64")},
        {"base64_padding_inside", full,
         [](Json &p) {
             std::string &text = base64Of(p, 0);
             // Position 4 opens the second group of four characters. Padding may stand just at the
             // end of the text, so an '=' here breaks the encoding while the length stays right.
             text[4] = '=';
         },
         W("visualSurface chunk base64")},
        {"base64_foreign_character", full, [](Json &p) { base64Of(p, 0)[0] = '*'; },
         W("visualSurface chunk base64")},
        {"base64_nonzero_padding_bits", full,
         [](Json &p) {
             // Padding means that the last character before it has bits that carry no data: two of
             // them with one '=', four with two.
             const int i = findChunk(p, [](const std::string &t) { return t.back() == '='; });
             std::string &text = base64Of(p, i);
             // Skips one or two '=' signs to reach the character that holds the unused bits.
             const std::size_t last = text.find_last_not_of('=');
             static const std::string alphabet =
                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
             // Sets the lowest unused bit, so the text changes and the decoded bytes do not:
             // "AA==" and "AB==" both give one zero byte. In a canonical text these bits are zero,
             // so the OR does change the character. The row expects a refusal all the same, which
             // leaves one accepted spelling for the same bytes.
             text[last] = alphabet[alphabet.find(text[last]) | 1];
         },
         W("visualSurface chunk bytes")},
        {"mesh_group_ids_equal", full, [](Json &p) { editChunk(p, 0, [](std::string &b) { b[groupEntry(1)] = 1; }); },
         W("visualSurface mesh group")},
        {"mesh_group_id_11", full, [](Json &p) { editChunk(p, 0, [](std::string &b) { b[groupEntry(2)] = 11; }); },
         W("visualSurface mesh group")},
        {"mesh_group_gap", full,
         [](Json &p) {
             // Moves the first index of the second group from 12 to 15, which leaves indices 12 to
             // 14 in no group. Groups must follow one another without a gap. A last group cut from
             // 6 indices to 3 is different: it leaves no gap but covers 24 of 27, and gets the
             // coverage message.
             editChunk(p, 0, [](std::string &b) { putU32(b, groupEntry(1) + 4, getU32(b, groupEntry(1) + 4) + 3); });
         },
         W("visualSurface mesh group")},
        {"mesh_group_count_not_triangles", full,
         [](Json &p) { editChunk(p, 0, [](std::string &b) { putU32(b, groupEntry(2) + 8, 5); }); },
         W("visualSurface mesh group")},
        {"mesh_group_count_wraps_32_bits", full,
         [](Json &p) {
             // first 12 + count wraps to 2 in 32 bits; count is a multiple of 3.
             editChunk(p, 0, [](std::string &b) { putU32(b, groupEntry(1) + 8, 0xFFFFFFF6u); });
         },
         W("visualSurface mesh group")},
        {"mesh_coverage_short", full,
         [](Json &p) { editChunk(p, 0, [](std::string &b) { putU32(b, groupEntry(2) + 8, 3); }); },
         W("visualSurface mesh coverage")},
        {"mesh_index_equal_to_vertex_count", full,
         [](Json &p) { editChunk(p, 0, [](std::string &b) { putU32(b, chunk0Indices, 15); }); },
         W("visualSurface mesh index")},
        {"mesh_index_of_other_group", full,
         [](Json &p) { editChunk(p, 0, [](std::string &b) { putU32(b, chunk0Indices, 6); }); },
         W("visualSurface mesh index")},
        {"mesh_vertex_count_wraps_32_bits", full,
         [](Json &p) { editChunk(p, 1, [](std::string &b) { putU32(b, 16, getU32(b, 16) + 0x10000000u); }); },
         W("visualSurface mesh header")},
        {"mesh_index_count_wraps_32_bits", full,
         [](Json &p) { editChunk(p, 1, [](std::string &b) { putU32(b, 20, getU32(b, 20) + 0xC0000000u); }); },
         W("visualSurface mesh header")},
        {"mesh_index_count_not_triangles", full,
         [](Json &p) {
             // The two rows above add 0x10000000 vertices of 16 bytes and 0xC0000000 indices of 4
             // bytes. Both come to a multiple of 2^32 bytes, so a size worked out in 32 bits would
             // still seem to fit. This row keeps the size honest and breaks the count instead.
             editChunk(p, 1, [](std::string &b) {
                 // One index fewer, so the count is no longer a multiple of 3.
                 putU32(b, 20, getU32(b, 20) - 1);
                 // Cuts off the 4 bytes of that index. The chunk size then agrees with the header
                 // again, and the triangle rule is what is left for the header check to fail on.
                 b.resize(b.size() - 4);
             });
         },
         W("visualSurface mesh header")},
        {"mesh_trailing_byte", full, [](Json &p) { editChunk(p, 0, [](std::string &b) { b.push_back('\0'); }); },
         W("visualSurface mesh header")},
        {"mesh_format_version", full, [](Json &p) { editChunk(p, 0, [](std::string &b) { b[8] = 1; }); },
         W("visualSurface mesh header")},
        {"mesh_chunk_x", full, [](Json &p) { editChunk(p, 0, [](std::string &b) { b[10] = 3; }); },
         W("visualSurface mesh header")},
        {"mesh_stride", full, [](Json &p) { editChunk(p, 0, [](std::string &b) { b[14] = 15; }); },
         W("visualSurface mesh header")},
        {"mesh_group_count_0", full, [](Json &p) { editChunk(p, 0, [](std::string &b) { b[12] = 0; }); },
         W("visualSurface mesh header")},
        {"mesh_group_table_offset", full, [](Json &p) { editChunk(p, 0, [](std::string &b) { putU32(b, 24, 36); }); },
         W("visualSurface mesh header")},
        {"mesh_magic_of_schema_2_in_schema_1", legacy,
         [](Json &p) { editChunk(p, 0, [](std::string &b) { b[7] = '2'; }); }, W("visualSurface mesh magic")},
        {"mesh_31_bytes", full, [](Json &p) { editChunk(p, 0, [](std::string &b) { b.resize(31); }); },
         W("visualSurface mesh magic")},
        {"mesh_magic_not_utf8", full,
         [](Json &p) { editChunk(p, 0, [](std::string &b) { b[0] = static_cast<char>(0xFF); }); },
         "Invalid UTF-8 in visual mesh magic."},
        {"framing_target_y_above_12", full, [](Json &p) { p["visualSurface"]["framing"]["targetY"] = 12.0625; },
         W("visualSurface.framing.targetY")},
        {"framing_view_height_not_sixteenth", full, [](Json &p) { p["visualSurface"]["framing"]["viewHeight"] = 24.03; },
         W("visualSurface.framing.viewHeight")},
        {"framing_target_x_below", full, [](Json &p) { p["visualSurface"]["framing"]["targetX"] = -4.0625; },
         W("visualSurface.framing.targetX")},
        {"framing_target_x_minus_4", full, [](Json &p) { p["visualSurface"]["framing"]["targetX"] = -4; },
         surfaceMismatch},
        {"framing_integer_as_real", full, [](Json &p) { p["visualSurface"]["framing"]["targetX"] = 32.0; },
         surfaceMismatch},
        {"framing_extra_key", full, [](Json &p) { p["visualSurface"]["framing"]["fov"] = 40; },
         W("visualSurface.framing keys")},
        {"art_direction_other", full, [](Json &p) { p["visualSurface"]["artDirectionProfile"] = "vantrel-v1"; },
         W("visualSurface art direction")},
    };
}

// Carries the row as its parameter and has no set-up of its own, so a test gets its whole state
// from the row and the fixtures.
class SceneWorldMutation : public testing::TestWithParam<Mutation> {};

TEST_P(SceneWorldMutation, GivesItsMessage)
{
    const Mutation &m = GetParam();
    // A copy from the cache, so one row's change can't reach the next.
    Json projection = sceneWorldFixture(m.fixture);
    m.mutate(projection);
    // Done after the mutation, because parsing settles the number kinds: a positive int assigned
    // by a row is a signed integer in memory, and the same number read from text is an unsigned
    // one.
    if (m.asReceived)
        projection = vantrel::test::asReceived(projection);
    // An empty message marks a row that must decode. It returns early, since the checks below
    // expect a refusal.
    if (m.message.empty()) {
        EXPECT_NO_THROW((void)decodeSceneWorldProjection(projection));
        return;
    }
    // FormatError is the one exception accepted here. Another type passes through, and GoogleTest
    // reports it as a failure of this row.
    try {
        (void)decodeSceneWorldProjection(projection);
        // Reached when the decoder accepts the document. Without this line the missing exception
        // would go unreported here, and the output would not show which message was expected.
        ADD_FAILURE() << "decoded; expected " << m.message;
    } catch (const FormatError &error) {
        // The whole text is compared, so a refusal by another rule, or with another index in the
        // path, fails the row.
        EXPECT_EQ(error.what(), m.message);
    }
    // The same document goes through the entry point that reports by its return value: the refusal
    // must come back as a null pointer.
    EXPECT_EQ(SceneWorldProjection::tryFromJson(projection), nullptr);
}

// Makes one test per row, so a failing row does not hide the others, and names it after the row,
// as in Table/SceneWorldMutation.GivesItsMessage/seed_257_units. That name can be given as the
// test filter to run a single row.
INSTANTIATE_TEST_SUITE_P(Table, SceneWorldMutation, testing::ValuesIn(mutations()),
                         [](const testing::TestParamInfo<Mutation> &info) { return info.param.name; });

} // namespace

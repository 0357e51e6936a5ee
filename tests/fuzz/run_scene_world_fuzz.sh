#!/usr/bin/env bash
# Builds the scene-world decoder with clang and libFuzzer (address and undefined-behaviour
# sanitizers) and runs it for a bounded time, seeded with the committed fixtures and their mesh
# chunks. Not part of the normal test run.
#
#   tests/fuzz/run_scene_world_fuzz.sh [seconds]      (default 60)
#
# Crashes are written to $VANTREL_FUZZ_DIR (default build-fuzz/scene_world) as crash-*.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
work=${VANTREL_FUZZ_DIR:-build-fuzz/scene_world}
mkdir -p "$work/corpus" "$work/seeds" "$work/generated"
root=$PWD
src=src/features/island_scene_model/domain/scene_world

# The test configuration's accepted compiler digests, as the CMake defaults give them.
digest() { printf 'vantrel-test-visual-compiler/%s' "$1" | sha256sum | cut -c1-64; }
sed -e "s|@vantrel_compiler_any_schema@|\"$(digest any-schema)\"|" \
    -e "s|@vantrel_compiler_schema2@|\"$(digest schema2-a)\", \"$(digest schema2-b)\", \"$(digest schema2-c)\", \"$(digest schema2-d)\"|" \
    -e "s|@vantrel_compiler_schema2_catalog@|\"$(digest schema2-catalog)\"|" \
    "$src/scene_world_compiler_allow_list.cpp.in" > "$work/generated/scene_world_compiler_allow_list.cpp"

binary=$work/scene_world_fuzz
sources=(
  tests/fuzz/scene_world_fuzz_target.cpp
  "$src"/canonical_json.cpp "$src"/scene_world_layout_decoder.cpp "$src"/scene_world_placement_decoder.cpp
  "$src"/scene_world_projection.cpp "$src"/scene_world_public_state.cpp "$src"/scene_world_readers.cpp
  "$src"/scene_world_scenery_decoder.cpp "$src"/scene_world_visual_surface_decoder.cpp "$src"/strict_base64.cpp
  "$work/generated/scene_world_compiler_allow_list.cpp"
  src/shared/crypto/sha256.cpp src/shared/text/utf16.cpp
  src/shared/json/json_instances.cpp src/shared/json/json_parse.cpp src/shared/json/json_reader.cpp
)
echo "building $binary"
# shellcheck disable=SC2046
clang++ -std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I"$root/src" $(pkg-config --cflags Qt6Core) \
  "${sources[@]}" -o "$binary" $(pkg-config --libs Qt6Core libcrypto)

# Seeds: the fixtures (JSON; the large one only lends its mesh chunks, its text would slow every run
# down) and every decoded mesh chunk (binary).
rm -f "$work/seeds"/*
cp tests/fixtures/scene_world/projection_{full,schema1,plain}.json "$work/seeds/"
python3 - "$work/seeds" <<'PY'
import base64, json, glob, os, sys
out = sys.argv[1]
for path in sorted(glob.glob("tests/fixtures/scene_world/projection_*.json")):
    surface = json.load(open(path, encoding="utf-8")).get("visualSurface")
    for i, chunk in enumerate(surface["chunks"] if surface else []):
        name = "%s-chunk%02d.bin" % (os.path.basename(path)[:-5], i)
        with open(os.path.join(out, name), "wb") as f:
            f.write(base64.b64decode(chunk["dataBase64"]))
PY

echo "fuzzing for ${seconds}s"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
  "$binary" -max_total_time="$seconds" -max_len=131072 -rss_limit_mb=4096 -timeout=20 \
  -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus" "$work/seeds"

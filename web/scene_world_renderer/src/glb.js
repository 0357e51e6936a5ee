// The container of a binary glTF 2.0 file: its JSON chunk, parsed, and its binary chunk. Read by
// the page for its models and by the model generator's checks.

const MAGIC = 0x46546c67; // "glTF"
const CHUNK_JSON = 0x4e4f534a;
const CHUNK_BIN = 0x004e4942;

// bytes: an ArrayBuffer or a view of one. Gives { json, bin } (bin a Uint8Array over the binary
// chunk), or null for bytes that are no well-formed binary glTF 2.0 with both chunks.
export function readGlb(bytes) {
  const buffer = ArrayBuffer.isView(bytes) ? bytes.buffer : bytes;
  const base = ArrayBuffer.isView(bytes) ? bytes.byteOffset : 0;
  const length = bytes.byteLength;
  if (length < 28) return null;
  const view = new DataView(buffer, base, length);
  if (view.getUint32(0, true) !== MAGIC || view.getUint32(4, true) !== 2 || view.getUint32(8, true) !== length) return null;
  const jsonLength = view.getUint32(12, true);
  if (view.getUint32(16, true) !== CHUNK_JSON || 20 + jsonLength + 8 > length) return null;
  const binAt = 20 + jsonLength;
  const binLength = view.getUint32(binAt, true);
  if (view.getUint32(binAt + 4, true) !== CHUNK_BIN || binAt + 8 + binLength > length) return null;
  let json;
  try {
    json = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, base + 20, jsonLength)));
  } catch {
    return null;
  }
  return { json, bin: new Uint8Array(buffer, base + binAt + 8, binLength) };
}

// The compiler worker: one request at a time, answered with the chunk buffers transferred.
import { COMPILER_VERSION, compileChunks } from './scene-visual-compiler.mjs';

self.onmessage = (event) => {
  const { id, input, chunks } = event.data;
  try {
    const compiled = compileChunks(input, chunks);
    const transfer = [];
    for (const chunk of compiled) {
      transfer.push(chunk.positions.buffer, chunk.normals.buffer, chunk.colors.buffer);
    }
    self.postMessage({ id, version: COMPILER_VERSION, compiled }, transfer);
  } catch (error) {
    self.postMessage({ id, error: String(error && error.message ? error.message : error) });
  }
};

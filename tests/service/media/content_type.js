'use strict';
// Whether the first bytes of a stored object fit the MIME type its asset declares. On the direct
// upload path the client declares no digest of its bytes, so this is what the service checks
// there besides their size and MD5. Types without a known signature are not inspected.

function ascii(bytes, from, to) {
  return bytes.subarray(from, to).toString('latin1');
}

const ebml = (b) => b.length >= 4 && b.readUInt32BE(0) === 0x1a45dfa3;
const isoMedia = (b) => ascii(b, 4, 8) === 'ftyp';

const SIGNATURES = {
  'image/png': (b) => b.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])),
  'image/jpeg': (b) => b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff,
  'image/webp': (b) => ascii(b, 0, 4) === 'RIFF' && ascii(b, 8, 12) === 'WEBP',
  'audio/wav': (b) => ascii(b, 0, 4) === 'RIFF' && ascii(b, 8, 12) === 'WAVE',
  'audio/ogg': (b) => ascii(b, 0, 4) === 'OggS',
  'audio/flac': (b) => ascii(b, 0, 4) === 'fLaC',
  'audio/mpeg': (b) => ascii(b, 0, 3) === 'ID3' || (b[0] === 0xff && (b[1] & 0xe0) === 0xe0),
  'audio/webm': ebml,
  'video/webm': ebml,
  'audio/mp4': isoMedia,
  'video/mp4': isoMedia,
};

/** The number of leading bytes `contentFits` reads. */
const HEAD_BYTES = 12;

function contentFits(mimeType, head) {
  const check = SIGNATURES[String(mimeType).trim().toLowerCase()];
  return check ? check(head) : true;
}

module.exports = { contentFits, HEAD_BYTES };

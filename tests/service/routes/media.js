'use strict';
// Media assets and their upload sessions. With --media-storage-cert and --media-storage-key the
// service also runs the object store (media/storage.js) on an https port of its own (a free one,
// or --media-storage-port) and hands out presigned URLs for it; without them uploads take the
// local mock mode. With the store, the world's "mediaSeeds" are completed assets, stored when
// first read: {id, ownerUserId, islandId, kind, mimeType, durationMs, tone: {hz}} (a WAV tone of
// that length).
//
// Test-only calls (--test): GET /__media/storage {origin, log, cpuMicros}, GET /__media/assets (every asset
// and session), POST /__media/verification {queuedReads, outcome} (how the next completions
// verify), POST /__media/hold {sessionComplete, assetComplete} (ms those routes hold their answer),
// POST /__media/seed {ownerUserId, kind, mimeType, base64} (a completed asset with its
// bytes stored), POST /__media/presign {method, key, sizeBytes} (a raw object URL) and POST
// /__media/stream {key, mode, totalBytes} (a generated, paced object to download).

const crypto = require('node:crypto');

const { data, ApiError } = require('../lib/http');
const { MediaStorage } = require('../media/storage');
const { contentFits, HEAD_BYTES } = require('../media/content_type');
const { toneWav } = require('../media/generated');

const KINDS = ['AVATAR', 'VOICE_BUBBLE', 'IMAGE', 'CHAT_IMAGE', 'CHAT_VIDEO', 'MUSIC_TRACK'];
const SINGLE_LIMIT = 16 * 1024 * 1024;
const PART_SIZE = 8 * 1024 * 1024;
const MAX_SIZE = 512 * 1024 * 1024;

function argument(name) {
  const index = process.argv.indexOf(name);
  return index >= 0 ? process.argv[index + 1] : undefined;
}

function later(ms) {
  return new Date(Date.now() + ms).toISOString();
}

module.exports = function registerMediaRoutes(router, services) {
  const { store, test } = services;
  const cert = argument('--media-storage-cert');
  const key = argument('--media-storage-key');
  const storage = cert && key ? new MediaStorage({ cert, key }) : null;
  const port = argument('--media-storage-port');
  const ready = storage ? storage.listen(port === undefined ? 0 : Number(port)) : Promise.resolve(null);
  if (storage) {
    ready.then((origin) => process.stderr.write(`service: media storage on ${origin}\n`));
  }

  // Per world: a reset reloads store.current, which clears every asset and session.
  let world = null;
  let state = null;
  function media() {
    if (world !== store.current) {
      world = store.current;
      state = { assets: new Map(), sessions: new Map(), verification: { queuedReads: 0, outcome: 'COMPLETED' }, counter: 0,
        holds: {} };
      if (storage) storage.clear();
    }
    return state;
  }

  // An asset by id: one made here, or the world's seed of that id (stored on its first read).
  function assetOf(id) {
    const made = media().assets.get(id);
    if (made || !storage) return made;
    const seeds = Array.isArray(store.current.mediaSeeds) ? store.current.mediaSeeds : [];
    const seed = seeds.find((s) => s && s.id === id && s.tone);
    if (!seed) return undefined;
    const bytes = toneWav({ hz: seed.tone.hz, durationMs: seed.durationMs ?? 1000 });
    const at = new Date().toISOString();
    const asset = {
      id: seed.id, ownerUserId: seed.ownerUserId, islandId: seed.islandId ?? null, kind: seed.kind,
      mimeType: seed.mimeType ?? 'audio/wav', sizeBytes: bytes.length, durationMs: seed.durationMs ?? null,
      status: 'COMPLETED', storageProvider: 'object_storage', createdAt: at, completedAt: at, verificationState: 'VERIFIED',
      objectKeys: [`seed/${seed.id}`],
    };
    storage.storeBytes(asset.objectKeys[0], bytes, asset.mimeType);
    media().assets.set(asset.id, asset);
    return asset;
  }

  // Read by account_profile.js (an avatar id must name a completed avatar asset) and by the chat
  // routes (a message's media and its download).
  // objectUrl: a presigned GET of a completed asset stored as one object (byte ranges answered), for the music streams.
  services.mediaAssets = { get: (id) => assetOf(id), response: (asset) => assetResponse(asset),
    objectUrl: (asset) => (asset.status === 'COMPLETED' && storage && asset.objectKeys?.length === 1
      ? storage.presign('GET', asset.objectKeys[0]) : null) };

  // A test may hold the answers of one route for a while after its work is done (POST /__media/hold).
  async function held(route) {
    const ms = media().holds[route];
    if (ms > 0) await new Promise((resolve) => setTimeout(resolve, ms));
  }

  function nextId(prefix) {
    return `${prefix}_${String(++media().counter).padStart(6, '0')}${crypto.randomBytes(3).toString('hex')}`;
  }

  function ownedAsset(ctx) {
    const user = ctx.requireUser();
    const asset = assetOf(ctx.params.assetId);
    if (!asset || asset.ownerUserId !== user.id) throw new ApiError(404, 'MEDIA_ASSET_NOT_FOUND', 'No such media asset.');
    return asset;
  }

  function presentAsset(asset) {
    return {
      id: asset.id, ownerUserId: asset.ownerUserId, islandId: asset.islandId ?? null, kind: asset.kind,
      mimeType: asset.mimeType, sizeBytes: asset.sizeBytes, durationMs: asset.durationMs ?? null, status: asset.status,
      storageProvider: asset.storageProvider, createdAt: asset.createdAt, completedAt: asset.completedAt ?? null,
    };
  }

  function assetResponse(asset) {
    const body = { verificationState: asset.verificationState, mediaAsset: presentAsset(asset) };
    if (asset.status === 'COMPLETED' && storage && asset.objectKeys) {
      body.download = { mode: 'object_storage', storageProvider: 'local-object-store', method: 'GET',
        downloadUrl: storage.presign('GET', asset.objectKeys[0]), expiresAt: later(900000) };
    }
    return body;
  }

  function partCount(session) {
    return Math.ceil(session.sizeBytes / PART_SIZE);
  }

  function partLength(session, n) {
    return Math.min(PART_SIZE, session.sizeBytes - (n - 1) * PART_SIZE);
  }

  function partKey(session, n) {
    return `assets/${session.mediaAssetId}/${session.id}/part-${n}`;
  }

  function singleKey(session) {
    return `assets/${session.mediaAssetId}/${session.id}/object`;
  }

  // The objects that make up the upload of a session, in byte order.
  function objectKeys(session) {
    return session.mode === 'single'
      ? [singleKey(session)]
      : Array.from({ length: partCount(session) }, (_, i) => partKey(session, i + 1));
  }

  function completedParts(session) {
    if (!storage || session.mode !== 'multipart') return [];
    const parts = [];
    for (let n = 1; n <= partCount(session); n++) {
      const object = storage.object(partKey(session, n));
      if (object && object.size === partLength(session, n)) parts.push({ partNumber: n, sizeBytes: object.size, etag: object.md5 });
    }
    return parts;
  }

  function uploadInstructions(url) {
    return { mode: 'object_storage', storageProvider: 'local-object-store', uploadUrl: url, method: 'PUT', headers: {},
      expiresAt: later(900000) };
  }

  function sessionAnswer(session) {
    const body = {
      session: {
        id: session.id, mediaAssetId: session.mediaAssetId, fileIdentity: session.fileIdentity, mode: session.mode,
        state: session.state, sizeBytes: session.sizeBytes, partSizeBytes: PART_SIZE,
        completedParts: completedParts(session), expiresAt: session.expiresAt,
      },
    };
    if (session.mode === 'single' && session.state === 'OPEN' && storage) {
      const objectKey = singleKey(session);
      storage.expect(objectKey, session.sizeBytes);
      body.upload = uploadInstructions(storage.presign('PUT', objectKey));
    }
    return data(body);
  }

  function sessionOf(ctx, asset) {
    const session = media().sessions.get(asset.id);
    if (!session) throw new ApiError(404, 'MEDIA_UPLOAD_SESSION_NOT_FOUND', 'No upload session.');
    const wanted = ctx.jsonObject().sessionId;
    if (wanted !== session.id) throw new ApiError(409, 'MEDIA_UPLOAD_SESSION_MISMATCH', 'Another upload session.');
    return session;
  }

  async function verifyObject(asset) {
    const session = media().sessions.get(asset.id);
    if (!storage || !asset.objectKeys) return true;
    const digest = await storage.digestOf(asset.objectKeys);
    if (digest === null) return false;
    if (session) return digest === session.fileIdentity;
    // The direct path declares no digest: its one object must at least be of the declared type.
    const head = storage.head(asset.objectKeys[0], HEAD_BYTES);
    return head !== null && contentFits(asset.mimeType, head);
  }

  async function advanceVerification(asset) {
    if (asset.verificationState !== 'QUEUED' && asset.verificationState !== 'VERIFYING') return;
    if (asset.readsLeft > 0) {
      asset.readsLeft -= 1;
      asset.verificationState = asset.readsLeft > 0 ? 'QUEUED' : 'VERIFYING';
      return;
    }
    const outcome = asset.outcome === 'COMPLETED' && !(await verifyObject(asset)) ? 'FAILED' : asset.outcome;
    if (outcome === 'COMPLETED') {
      asset.status = 'COMPLETED';
      asset.completedAt = new Date().toISOString();
      asset.verificationState = 'VERIFIED';
    } else {
      asset.verificationState = outcome;
      if (outcome === 'FAILED') asset.status = 'FAILED';
    }
  }

  router.post('/media/assets', async (ctx) => {
    const user = ctx.requireUser();
    const body = ctx.jsonObject();
    if (!KINDS.includes(body.kind)) throw new ApiError(400, 'MEDIA_KIND_INVALID', 'Unknown media kind.');
    if (typeof body.mimeType !== 'string' || !body.mimeType.trim()) throw new ApiError(400, 'VALIDATION_ERROR', 'mimeType');
    if (!Number.isInteger(body.sizeBytes) || body.sizeBytes < 1 || body.sizeBytes > MAX_SIZE) {
      throw new ApiError(400, 'MEDIA_UPLOAD_SIZE_INVALID', 'sizeBytes');
    }
    await ready;
    const asset = {
      id: nextId('ma'), ownerUserId: user.id, islandId: typeof body.islandId === 'string' ? body.islandId : null,
      kind: body.kind, mimeType: body.mimeType, sizeBytes: body.sizeBytes,
      durationMs: Number.isInteger(body.durationMs) ? body.durationMs : null, status: 'PENDING',
      storageProvider: storage ? 'object_storage' : 'local_mock', createdAt: new Date().toISOString(), completedAt: null,
      verificationState: 'NONE', clientMetadata: body.clientMetadata ?? null, requestId: ctx.requestId,
    };
    media().assets.set(asset.id, asset);
    const upload = storage
      ? { mode: 'object_storage', storageProvider: 'local-object-store', maxSizeBytes: MAX_SIZE, acceptedMimeTypes: [] }
      : { mode: 'local_mock', storageProvider: 'local_mock' };
    if (storage && asset.sizeBytes <= SINGLE_LIMIT) {
      // The direct path without a session: one PUT of the whole object.
      const objectKey = `assets/${asset.id}/direct`;
      storage.expect(objectKey, asset.sizeBytes, () => { asset.objectKeys = [objectKey]; });
      storage.ordered([objectKey]);
      Object.assign(upload, uploadInstructions(storage.presign('PUT', objectKey)));
    }
    return data({ mediaAsset: presentAsset(asset), upload }, { status: 201 });
  });

  // The owner, or a member of the island of the voice bubble the asset is (routes/voice_bubbles.js).
  router.get('/media/assets/:assetId', (ctx) => {
    const asset = assetOf(ctx.params.assetId);
    if (services.voiceBubbleAssetReadable && services.voiceBubbleAssetReadable(ctx, asset)) return data(assetResponse(asset));
    return data(assetResponse(ownedAsset(ctx)));
  });

  router.get('/media/assets/:assetId/verification', async (ctx) => {
    const asset = ownedAsset(ctx);
    await advanceVerification(asset);
    return data(assetResponse(asset));
  });

  router.post('/media/assets/:assetId/complete', async (ctx) => {
    const asset = ownedAsset(ctx);
    if (asset.status === 'PENDING' && asset.verificationState === 'NONE') {
      if (storage && !asset.objectKeys) throw new ApiError(409, 'MEDIA_UPLOAD_INCOMPLETE', 'The bytes have not arrived.');
      const { queuedReads, outcome } = media().verification;
      asset.readsLeft = queuedReads;
      asset.outcome = outcome;
      asset.verificationState = 'QUEUED';
      if (ctx.query.verification !== 'async' || queuedReads === 0) await advanceVerification(asset);
    }
    await held('assetComplete');
    return data(assetResponse(asset));
  });

  router.post('/media/assets/:assetId/upload-session', async (ctx) => {
    const asset = ownedAsset(ctx);
    const { fileIdentity } = ctx.jsonObject();
    if (typeof fileIdentity !== 'string' || !/^[a-f0-9]{64}$/.test(fileIdentity)) {
      throw new ApiError(400, 'VALIDATION_ERROR', 'fileIdentity');
    }
    if (!storage) throw new ApiError(409, 'MEDIA_UPLOAD_MODE_UNSUPPORTED', 'No object store.');
    let session = media().sessions.get(asset.id);
    if (session && session.fileIdentity !== fileIdentity) {
      throw new ApiError(409, 'MEDIA_UPLOAD_SESSION_CONFLICT', 'The asset has a session for other bytes.');
    }
    if (!session) {
      session = { id: nextId('mus'), mediaAssetId: asset.id, fileIdentity, sizeBytes: asset.sizeBytes,
        mode: asset.sizeBytes > SINGLE_LIMIT ? 'multipart' : 'single', state: 'OPEN', expiresAt: later(86400000) };
      media().sessions.set(asset.id, session);
      // The store folds the final digest while the parts arrive, for the verification.
      storage.ordered(objectKeys(session));
    }
    return sessionAnswer(session);
  });

  router.get('/media/assets/:assetId/upload-session', (ctx) => {
    const asset = ownedAsset(ctx);
    const session = media().sessions.get(asset.id);
    if (!session) throw new ApiError(404, 'MEDIA_UPLOAD_SESSION_NOT_FOUND', 'No upload session.');
    return sessionAnswer(session);
  });

  router.post('/media/assets/:assetId/upload-session/parts/:partNumber', (ctx) => {
    const asset = ownedAsset(ctx);
    const session = sessionOf(ctx, asset);
    const n = Number(ctx.params.partNumber);
    if (session.mode !== 'multipart' || !Number.isInteger(n) || n < 1 || n > partCount(session)) {
      throw new ApiError(400, 'MEDIA_UPLOAD_PART_INVALID', 'No such part.');
    }
    if (session.state !== 'OPEN') throw new ApiError(409, `MEDIA_UPLOAD_SESSION_${session.state}`, 'The session is not open.');
    const objectKey = partKey(session, n);
    storage.expect(objectKey, partLength(session, n));
    return data({ upload: uploadInstructions(storage.presign('PUT', objectKey, { partNumber: n, uploadId: session.id })) });
  });

  router.post('/media/assets/:assetId/upload-session/complete', async (ctx) => {
    const asset = ownedAsset(ctx);
    const session = sessionOf(ctx, asset);
    if (session.state === 'OPEN') {
      const keys = objectKeys(session);
      const missing = keys.some((objectKey, i) => {
        const object = storage.object(objectKey);
        return !object || object.size !== (session.mode === 'single' ? session.sizeBytes : partLength(session, i + 1));
      });
      if (missing) throw new ApiError(409, 'MEDIA_UPLOAD_PARTS_MISSING', 'Not every byte has arrived.');
      session.state = 'COMPLETED';
      asset.objectKeys = keys;
    }
    const answer = sessionAnswer(session);
    await held('sessionComplete');
    return answer;
  });

  router.post('/media/assets/:assetId/upload-session/cancel', (ctx) => {
    const asset = ownedAsset(ctx);
    const session = sessionOf(ctx, asset);
    if (session.state === 'OPEN' || session.state === 'INITIALIZING') {
      session.state = 'CANCELED';
      asset.status = 'DELETED';
      if (storage) storage.forgetOrdered(objectKeys(session));
    }
    return sessionAnswer(session);
  });

  if (!test) return;

  // With the service's CPU time so far (microseconds), for the upload benchmark.
  router.get('/__media/storage', async () => data({ origin: await ready, log: storage ? storage.log : [],
    cpuMicros: process.cpuUsage() }));

  router.get('/__media/assets', () => data({
    assets: [...media().assets.values()].map((asset) => ({ ...presentAsset(asset), verificationState: asset.verificationState })),
    sessions: [...media().sessions.values()],
  }));

  // {sessionComplete, assetComplete}: milliseconds for which those routes hold their answer
  // after their work is done; {} ends every hold.
  router.post('/__media/hold', (ctx) => {
    const body = ctx.jsonObject();
    media().holds = Object.fromEntries(Object.entries(body).filter(([, ms]) => Number.isInteger(ms) && ms > 0));
    return data({ ok: true });
  });

  router.post('/__media/verification', (ctx) => {
    const body = ctx.jsonObject();
    media().verification = { queuedReads: Number(body.queuedReads ?? 0), outcome: body.outcome ?? 'COMPLETED' };
    return data({ ok: true });
  });

  router.post('/__media/seed', async (ctx) => {
    const body = ctx.jsonObject();
    await ready;
    const bytes = Buffer.from(body.base64 ?? '', 'base64');
    const asset = {
      id: body.id ?? nextId('ma'), ownerUserId: body.ownerUserId, islandId: body.islandId ?? null, kind: body.kind ?? 'AVATAR',
      mimeType: body.mimeType ?? 'image/png', sizeBytes: body.sizeBytes ?? bytes.length, durationMs: null,
      status: body.status ?? 'COMPLETED', storageProvider: 'object_storage', createdAt: new Date().toISOString(),
      completedAt: new Date().toISOString(), verificationState: 'VERIFIED',
    };
    const objectKey = `seed/${asset.id}`;
    storage.storeBytes(objectKey, bytes, asset.mimeType);
    asset.objectKeys = [objectKey];
    media().assets.set(asset.id, asset);
    return data({ id: asset.id });
  });

  // A generated, paced object for downloads: {key, mode: "length" | "chunked", totalBytes,
  // pauseAfterBytes (the body holds there), status (another answer, with `location` for a
  // redirect), declaredBytes (a Content-Length other than the body's)}; answers a presigned GET
  // URL of it.
  router.post('/__media/stream', async (ctx) => {
    const body = ctx.jsonObject();
    await ready;
    const objectKey = `raw/${body.key}`;
    storage.stream(objectKey, { mode: body.mode ?? 'length', totalBytes: Number(body.totalBytes),
      pauseAfterBytes: body.pauseAfterBytes ?? null, status: body.status ?? 200, location: body.location ?? null,
      declaredBytes: body.declaredBytes ?? null });
    return data({ url: storage.presign('GET', objectKey) });
  });

  router.post('/__media/presign', async (ctx) => {
    const body = ctx.jsonObject();
    await ready;
    const objectKey = `raw/${body.key}`;
    if (body.method === 'PUT') storage.expect(objectKey, Number(body.sizeBytes));
    return data({ url: storage.presign(body.method ?? 'PUT', objectKey) });
  });
};

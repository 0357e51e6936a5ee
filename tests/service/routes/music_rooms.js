'use strict';
// The music room of every building of the world: its shared playlist (pages of tracks, newest
// first), tracks created from a completed MUSIC_TRACK media asset of the uploader, archives, and
// the download and stream of a track. Both hand out presigned GET URLs of the https object store
// (media/storage.js), which answers byte ranges. A created or archived track is published to the
// island's realtime channel as "musicRoom.track.created" / "…archived" with {buildingId, trackId}.
// Playlists live in store.current.contentRooms.music, so a reset starts over.
//
// Faults come from the control API: a scripted answer of the stream path (a URL that is not
// https, supportsRange false, a stalled object from POST /__media/stream with pauseAfterBytes).

const { data, ApiError } = require('../lib/http');
const w = require('../lib/island_world');

const DEFAULT_LIMIT = 30;
const MAX_LIMIT = 50;
const TITLE_MAX = 120;
const ARTIST_MAX = 80;
const DURATION_MAX_MS = 600000;
const ADMINISTER = ['OWNER', 'ADMIN'];

function upper(value) {
  return String(value || '').toUpperCase();
}

function codePoints(text) {
  return [...text].length;
}

function pageCursor(seq) {
  return Buffer.from(`music:${seq}`).toString('base64url');
}

function readCursor(text) {
  if (text === undefined || text === '') return null;
  const m = /^music:(\d+)$/.exec(Buffer.from(String(text), 'base64url').toString('utf8'));
  if (!m) throw new ApiError(400, 'MUSIC_CURSOR_INVALID', 'Unknown cursor.');
  return Number(m[1]);
}

function readLimit(text) {
  if (text === undefined) return DEFAULT_LIMIT;
  const limit = Number(text);
  if (!Number.isInteger(limit) || limit < 1 || limit > MAX_LIMIT) throw new ApiError(400, 'VALIDATION_ERROR', 'limit');
  return limit;
}

module.exports = function registerMusicRoomRoutes(router, services) {
  const { store } = services;

  function playlistOf(islandId, buildingId) {
    const rooms = (store.current.contentRooms ??= { chats: {} });
    rooms.music ??= {};
    const key = `${islandId}/${buildingId}`;
    rooms.music[key] ??= { tracks: [], seq: 0 };
    return rooms.music[key];
  }

  function room(ctx) {
    const member = w.requireMember(ctx, ctx.params.islandId);
    const buildings = w.visualsOf(store, member.island.id).buildings || [];
    if (!buildings.some((b) => b.id === ctx.params.buildingId)) {
      throw new ApiError(404, 'BUILDING_NOT_FOUND', 'No such building.');
    }
    return { ...member, playlist: playlistOf(member.island.id, ctx.params.buildingId) };
  }

  function canUpload(membership) {
    return upper(membership.role) !== 'VISITOR';
  }

  function uploader(membershipId) {
    const membership = store.current.memberships.find((m) => m.id === membershipId);
    const user = membership ? store.user(membership.userId) : null;
    return {
      memberId: membershipId,
      displayName: membership?.nickname || user?.displayName || '岛民',
      avatarMediaId: user?.avatarMediaId ?? null,
    };
  }

  function present(track, viewer) {
    const asset = services.mediaAssets?.get(track.mediaAssetId);
    return {
      id: track.id,
      islandId: track.islandId,
      buildingId: track.buildingId,
      title: track.title,
      artist: track.artist,
      originalFileName: track.originalFileName,
      durationMs: track.durationMs,
      mediaAsset: {
        id: track.mediaAssetId, kind: 'MUSIC_TRACK', mimeType: asset?.mimeType ?? 'audio/mpeg',
        sizeBytes: asset?.sizeBytes ?? 0, durationMs: track.durationMs, status: asset?.status ?? 'COMPLETED',
      },
      uploadedBy: uploader(track.memberId),
      canArchive: track.memberId === viewer.id || ADMINISTER.includes(upper(viewer.role)),
      status: track.status,
      createdAt: track.createdAt,
      updatedAt: track.updatedAt,
    };
  }

  function publish(islandId, event, payload) {
    try {
      const { revision } = services.sockets.control('realtime', 'publish', { event, islandId, data: payload });
      const island = store.island(islandId);
      if (island) island.revision = revision;
    } catch (err) {
      process.stderr.write(`service: music event not published: ${err.message}\n`);
    }
  }

  function trackOf(playlist, id) {
    const track = playlist.tracks.find((t) => t.id === id && t.status === 'ACTIVE');
    if (!track) throw new ApiError(404, 'MUSIC_TRACK_NOT_FOUND', 'No such track.');
    return track;
  }

  function assetOf(track) {
    const asset = services.mediaAssets?.get(track.mediaAssetId);
    if (!asset || asset.status !== 'COMPLETED') throw new ApiError(404, 'MUSIC_MEDIA_NOT_FOUND', 'The track has no media.');
    return asset;
  }

  const base = '/islands/:islandId/buildings/:buildingId/music/tracks';

  router.get(base, (ctx) => {
    const { membership, playlist } = room(ctx);
    const limit = readLimit(ctx.query.limit);
    const before = readCursor(ctx.query.cursor);
    const active = playlist.tracks.filter((t) => t.status === 'ACTIVE' && (before === null || t.seq < before));
    const page = active.slice(-limit).reverse(); // newest first
    const older = active.length > limit ? pageCursor(page[page.length - 1].seq) : null;
    return data({ tracks: page.map((t) => present(t, membership)), nextCursor: older,
      permissions: { canUpload: canUpload(membership) } });
  });

  router.post(base, (ctx) => {
    const { user, island, membership, playlist } = room(ctx);
    if (!canUpload(membership)) throw new ApiError(403, 'MUSIC_UPLOAD_FORBIDDEN', 'Visitors play only.');
    const body = ctx.jsonObject();
    const title = typeof body.title === 'string' ? body.title.trim() : '';
    const artist = typeof body.artist === 'string' && body.artist.trim() !== '' ? body.artist.trim() : null;
    if (!title || codePoints(title) > TITLE_MAX) throw new ApiError(400, 'VALIDATION_ERROR', 'title');
    if (artist !== null && codePoints(artist) > ARTIST_MAX) throw new ApiError(400, 'VALIDATION_ERROR', 'artist');
    const durationMs = body.durationMs;
    if (!Number.isInteger(durationMs) || durationMs < 1 || durationMs > DURATION_MAX_MS) {
      throw new ApiError(400, 'MUSIC_TRACK_TOO_LONG', 'durationMs');
    }
    const asset = typeof body.mediaAssetId === 'string' ? services.mediaAssets?.get(body.mediaAssetId) : null;
    if (!asset || asset.ownerUserId !== user.id || asset.kind !== 'MUSIC_TRACK' || asset.status !== 'COMPLETED') {
      throw new ApiError(400, 'MUSIC_MEDIA_INVALID', 'mediaAssetId');
    }
    const again = playlist.tracks.find((t) => t.mediaAssetId === asset.id && t.status === 'ACTIVE');
    if (again) return data({ track: present(again, membership) }); // one track per asset
    const now = new Date().toISOString();
    const seq = ++playlist.seq;
    const track = { id: `trk_${ctx.params.buildingId}_${String(seq).padStart(5, '0')}`, seq, islandId: island.id,
      buildingId: ctx.params.buildingId, title, artist, durationMs, mediaAssetId: asset.id,
      originalFileName: typeof body.originalFileName === 'string' ? body.originalFileName : 'track',
      memberId: membership.id, status: 'ACTIVE', createdAt: now, updatedAt: now };
    playlist.tracks.push(track);
    publish(island.id, 'musicRoom.track.created', { buildingId: track.buildingId, trackId: track.id });
    return data({ track: present(track, membership) }, { status: 201 });
  });

  router.post(`${base}/:trackId/archive`, (ctx) => {
    const { island, membership, playlist } = room(ctx);
    const track = trackOf(playlist, ctx.params.trackId);
    if (track.memberId !== membership.id && !ADMINISTER.includes(upper(membership.role))) {
      throw new ApiError(403, 'MUSIC_ARCHIVE_FORBIDDEN', 'Only the uploader or an admin archives.');
    }
    track.status = 'ARCHIVED';
    track.updatedAt = new Date().toISOString();
    publish(island.id, 'musicRoom.track.archived', { buildingId: track.buildingId, trackId: track.id });
    return data({ track: present(track, membership) });
  });

  router.get(`${base}/:trackId/download`, (ctx) => {
    const { playlist } = room(ctx);
    return data(services.mediaAssets.response(assetOf(trackOf(playlist, ctx.params.trackId))));
  });

  router.get(`${base}/:trackId/stream`, (ctx) => {
    const { playlist } = room(ctx);
    const asset = assetOf(trackOf(playlist, ctx.params.trackId));
    const url = services.mediaAssets.objectUrl(asset);
    if (!url) throw new ApiError(404, 'MUSIC_STREAM_UNAVAILABLE', 'The track cannot be streamed.');
    return data({ stream: { mode: 'object_storage', method: 'GET', streamUrl: url, supportsRange: true,
      expiresAt: new Date(Date.now() + 900000).toISOString() } });
  });
};

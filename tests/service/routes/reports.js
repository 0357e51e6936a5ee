'use strict';
// Reports to the moderation queue: island feedback and reports about one piece of content.

const { data, ApiError } = require('../lib/http');
const w = require('../lib/island_world');

const CATEGORIES = ['SAFETY', 'HARASSMENT', 'SPAM', 'OTHER'];
const TARGETS = ['FEEDBACK', 'TEXT_CHAT_MESSAGE', 'MUSIC_ROOM_TRACK'];
const REASON_MAX = 1000;

module.exports = function registerReportRoutes(router, { store }) {
  router.post('/reports', (ctx) => {
    const body = ctx.jsonObject();
    const { user, island } = w.requireMember(ctx, body.islandId);
    if (!CATEGORIES.includes(body.category)) throw new ApiError(400, 'VALIDATION_ERROR', 'Unknown category.');
    if (!TARGETS.includes(body.targetType)) throw new ApiError(400, 'VALIDATION_ERROR', 'Unknown target type.');
    const reason = typeof body.reason === 'string' ? body.reason.trim() : '';
    if (!reason || [...reason].length > REASON_MAX) throw new ApiError(400, 'REPORT_REASON_REQUIRED', 'A reason is required.');
    const needsTarget = body.targetType !== 'FEEDBACK';
    if (needsTarget !== (typeof body.targetId === 'string' && body.targetId !== '')) {
      throw new ApiError(400, 'REPORT_TARGET_REQUIRED', 'Content reports name their target; feedback names none.');
    }
    const reports = store.current.reports || (store.current.reports = []);
    const report = {
      id: w.stableId('rpt'),
      status: 'OPEN',
      islandId: island.id,
      reporterUserId: user.id,
      category: body.category,
      targetType: body.targetType,
      targetId: body.targetId ?? null,
      reason,
      createdAt: new Date().toISOString(),
    };
    reports.push(report);
    return data({ report: { id: report.id, status: report.status } }, { status: 201 });
  });
};

'use strict';
// The AI stylist: a few style plans for an island from a member's prompt and options, and the
// preview of one plan, which the service turns into a scene patch of the island (a DRAFT for
// those who may change the scene, waiting for approval otherwise) with its own verdict. The
// patch is then listed, reviewed and committed like any other (lib/scene_patch_review).

const { data, ApiError } = require('../lib/http');
const w = require('../lib/island_world');
const review = require('../lib/scene_patch_review');
const { announce } = require('../namespaces/realtime');

// The plans the stylist offers, each with the operations its preview proposes.
const TEMPLATES = [
  {
    id: 'plan_rain_harbor', templateId: 'rainy-harbor', title: '雨夜港口', summary: '细雨、夜色和码头暖灯。', riskHint: '低',
    operations: [
      { op: 'set_weather', value: 'light_rain' },
      { op: 'set_time_of_day', value: 'night' },
      { op: 'add_ai_ambient_prop', assetKey: 'ambient/harbor-lamp-glow', position: { x: 0.3, y: 0.6 }, scale: 1 },
    ],
  },
  {
    id: 'plan_dawn_mist', templateId: 'dawn-mist', title: '晨雾花岸', summary: '清晨薄雾与柔和色彩。', riskHint: '低',
    operations: [
      { op: 'set_time_of_day', value: 'dawn' },
      { op: 'set_fog', intensity: 0.35 },
    ],
  },
  {
    id: 'plan_clear_noon', templateId: 'clear-noon', title: '晴空正午', summary: '晴朗天气，明亮的草地和海面。', riskHint: '低',
    operations: [
      { op: 'set_weather', value: 'clear' },
      { op: 'set_time_of_day', value: 'day' },
    ],
  },
];

function readOptions(source) {
  if (!review.isPlainObject(source)) throw new ApiError(422, 'VALIDATION_ERROR', 'The style options must be an object.');
  for (const key of ['allowLayoutAdjustments', 'performancePriority']) {
    if (typeof source[key] !== 'boolean') throw new ApiError(422, 'VALIDATION_ERROR', `"${key}" must be a boolean.`);
  }
  if (typeof source.styleIntensity !== 'string' || !source.styleIntensity) {
    throw new ApiError(422, 'VALIDATION_ERROR', '"styleIntensity" must be a non-empty string.');
  }
  return source;
}

function readPrompt(body) {
  if (body.prompt === undefined) return null;
  if (typeof body.prompt !== 'string' || !body.prompt.trim() || body.prompt.length > 500) {
    throw new ApiError(422, 'VALIDATION_ERROR', '"prompt" must be 1 to 500 characters when given.');
  }
  return body.prompt;
}

function planObject({ id, templateId, title, summary, riskHint, operations }) {
  return { id, templateId, title, summary, operationsPreview: operations.map((op) => op.op), riskHint };
}

module.exports = function registerAiStyleRoutes(router, services) {
  const { store } = services;

  router.post('/islands/:islandId/ai-style/plan', (ctx) => {
    w.requireMember(ctx, ctx.params.islandId);
    const body = ctx.jsonObject();
    readPrompt(body);
    readOptions(body);
    return data({ plans: TEMPLATES.map(planObject) });
  });

  router.post('/islands/:islandId/ai-style/preview', (ctx) => {
    const { island, membership } = w.requireMember(ctx, ctx.params.islandId);
    const body = ctx.jsonObject();
    const prompt = readPrompt(body);
    readOptions(body.options);
    const template = TEMPLATES.find((t) => t.id === body.planId);
    if (!template) throw new ApiError(404, 'AI_STYLE_PLAN_NOT_FOUND', 'No such style plan.');
    const patch = review.createPatch(store, island, membership, {
      source: 'AI_STYLE', title: template.title, prompt: prompt ?? undefined, summary: template.summary,
      operations: structuredClone(template.operations),
    });
    if (w.MANAGE_SCENE.includes(String(membership.role).toUpperCase())) patch.status = 'DRAFT';
    announce(services, { event: 'island.scene.patch.created', island, data: { patchId: patch.id } });
    const shown = review.patchObject(patch);
    return data({ patch: shown, validation: shown.validation });
  });
};

// The service's assisted authoring: the generator's candidates, a job's course on the service
// clock and what the control API does to it, creates once per request id, decisions at the
// job's revision, and an apply that a replay answers from its first outcome. Run with
// `node --test test/`.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const serviceDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const { startService } = require(path.join(serviceDir, 'server.js'));

const OWNER = 'vantrel-demo-token'; // owner of isl_tinglan_0001
const BUILDER = 'vantrel-third-token'; // builder there
const OUTSIDER = 'vantrel-second-token';
const ISLAND = '/islands/isl_tinglan_0001';
const WORKFLOWS = `${ISLAND}/scene-world/authoring-workflows`;

let counter = 0;
const requestId = () => `00000000-0000-4000-8000-${String(++counter).padStart(12, '0')}`;

describe('scene world authoring', () => {
  let service;
  let planRevision;
  const call = async (method, pathName, { token = OWNER, body, headers = {} } = {}) => {
    const res = await fetch(`${service.url}${pathName}`, {
      method,
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json', ...headers },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: res.status, body: await res.json() };
  };
  const control = async (action, body) => {
    const res = await call('POST', `/__control/authoring/${action}`, { body });
    assert.equal(res.status, 200, JSON.stringify(res.body));
    return res.body.data;
  };
  const idea = (overrides = {}) => ({
    clientRequestId: requestId(),
    mode: 'WHOLE_ISLAND',
    prompt: '一座灯塔',
    expectedSceneVersion: 7,
    expectedPlanRevision: planRevision,
    ...overrides,
  });
  const create = async (body, token = OWNER) => {
    const res = await call('POST', WORKFLOWS, { body, token });
    assert.ok(res.status === 201 || res.status === 200, JSON.stringify(res.body));
    return res.body.data.jobId;
  };
  const detail = async (jobId) => (await call('GET', `${WORKFLOWS}/${jobId}?userDecision=1`)).body.data;

  before(async () => {
    service = await startService({ test: true });
  });
  after(async () => {
    await service.close();
  });
  beforeEach(async () => {
    await call('POST', '/__control/reset', { body: {} });
    const published = await call('POST', '/__control/scene-world/publish', { body: { islandId: 'isl_tinglan_0001', editable: true } });
    planRevision = published.body.data.planRevision;
    await control('clock', { frozen: true }); // jobs move only when the test moves the clock
  });

  test('a job is queued, runs its rounds and ends with a candidate the same idea always gives', async () => {
    const jobId = await create(idea());
    assert.equal((await detail(jobId)).executionStatus, 'QUEUED');
    await control('clock', { advanceMs: 2000 });
    const running = await detail(jobId);
    assert.equal(running.executionStatus, 'RUNNING');
    assert.deepEqual(running.progress, { startedRounds: 1, maxRounds: 5, phase: 'AUTHORING' });
    assert.deepEqual(running.actions, ['CANCEL']);
    await control('clock', { advanceMs: 5000 });
    const ready = await detail(jobId);
    assert.equal(ready.executionStatus, 'READY');
    assert.equal(ready.decision, 'PENDING');
    assert.deepEqual(ready.actions, ['APPLY', 'DISCARD']);
    const { candidate } = ready;
    assert.deepEqual(Object.keys(candidate).sort(), ['environment', 'projection', 'surface']);
    assert.deepEqual(candidate.environment, candidate.projection.environment);
    assert.equal(candidate.surface.sourceProjectionHash, candidate.projection.contentHash);
    const island = (await call('GET', '/__control/world')).body.data.islands.find((i) => i.id === 'isl_tinglan_0001');
    assert.notEqual(candidate.projection.contentHash, island.sceneWorld.contentHash);

    // The same idea on the same scene: the same candidate; another idea: another one.
    await call('POST', `${WORKFLOWS}/${jobId}/discard?userDecision=1`, { body: { expectedRevision: ready.revision } });
    const again = await create(idea());
    await control('clock', { advanceMs: 8000 });
    const other = await create(idea({ prompt: '一片花田' }));
    await control('clock', { advanceMs: 8000 });
    assert.equal((await detail(again)).candidate.projection.contentHash, candidate.projection.contentHash);
    assert.notEqual((await detail(other)).candidate.projection.contentHash, candidate.projection.contentHash);
  });

  test('an island without a projection of its own gets a candidate from the fallback', async () => {
    const yunqiao = '/islands/isl_yunqiao_0002/scene-world/authoring-workflows';
    const island = (await call('GET', '/__control/world')).body.data.islands.find((i) => i.id === 'isl_yunqiao_0002');
    const res = await call('POST', yunqiao, {
      body: idea({ expectedSceneVersion: island.sceneVersion ?? 0, expectedPlanRevision: island.planRevision ?? 0 }),
    });
    assert.equal(res.status, 201, JSON.stringify(res.body));
    await control('clock', { advanceMs: 8000 });
    const ready = (await call('GET', `${yunqiao}/${res.body.data.jobId}`)).body.data;
    assert.equal(ready.executionStatus, 'READY');
    assert.ok(ready.candidate.projection.placements.length > 0);
  });

  test('an idea on the scene world the service compiles is applied as a published world the bundle then carries', async () => {
    await call('POST', '/__control/reset', { body: {} });
    await control('clock', { frozen: true });
    const before = (await call('GET', `${ISLAND}/scene-bundle`)).body.data;
    assert.equal(before.sceneWorldState.status, 'PUBLISHED');
    const jobId = await create(idea({
      expectedSceneVersion: before.island.sceneVersion,
      expectedPlanRevision: before.sceneWorld.planRevision,
    }));
    await control('clock', { advanceMs: 8000 });
    const ready = await detail(jobId);
    assert.equal(ready.executionStatus, 'READY');
    assert.notEqual(ready.candidate.projection.contentHash, before.sceneWorld.contentHash);
    assert.equal(ready.candidate.surface.sourceProjectionHash, ready.candidate.projection.contentHash);
    const applied = await call('POST', `${WORKFLOWS}/${jobId}/apply`, {
      body: {
        previewToken: ready.previewToken,
        expectedSceneVersion: before.island.sceneVersion,
        expectedPlanRevision: before.sceneWorld.planRevision,
      },
      headers: { 'idempotency-key': 'compiled-apply-0123456789' },
    });
    assert.equal(applied.status, 200, JSON.stringify(applied.body));
    const after = (await call('GET', `${ISLAND}/scene-bundle`)).body.data;
    assert.equal(after.island.sceneVersion, before.island.sceneVersion + 1);
    assert.equal(after.sceneWorld.contentHash, ready.candidate.projection.contentHash);
    assert.equal(after.sceneWorld.visualSurface.sourceProjectionHash, after.sceneWorld.contentHash);
    assert.deepEqual(after.sceneWorldState, {
      status: 'PUBLISHED',
      sceneVersion: after.island.sceneVersion,
      planRevision: after.sceneWorld.planRevision,
      contentHash: after.sceneWorld.contentHash,
      surfaceContentHash: after.sceneWorld.visualSurface.contentHash,
    });
    const { projectionHash } = require(path.join(serviceDir, 'lib', 'scene_world_edit.js'));
    assert.equal(projectionHash(JSON.parse(JSON.stringify(after.sceneWorld))), after.sceneWorld.contentHash, 'hashed as it travels');
  });

  test('the control API holds, fails, drafts and times out jobs', async () => {
    const held = await create(idea());
    await control('hold', { jobId: held, status: 'RUNNING' });
    await control('clock', { advanceMs: 60000 });
    assert.equal((await detail(held)).executionStatus, 'RUNNING');
    await control('clock', { advanceMs: 240000 });
    const late = await detail(held);
    assert.equal(late.executionStatus, 'DEADLINE_EXCEEDED');
    assert.equal(late.reason, 'JOB_DEADLINE_EXCEEDED');
    assert.equal(late.quotaOutcome, 'RELEASED');

    const failing = await create(idea());
    await control('fail', { jobId: failing, reason: 'PREVIEW_WORKER_TIMEOUT' });
    const failed = await detail(failing);
    assert.equal(failed.executionStatus, 'FAILED');
    assert.equal(failed.reason, 'PREVIEW_WORKER_TIMEOUT');
    assert.equal(failed.candidate, undefined);

    const drafted = await create(idea());
    await control('outcome', { jobId: drafted, status: 'DRAFT' });
    await control('clock', { advanceMs: 8000 });
    const draft = await detail(drafted);
    assert.equal(draft.executionStatus, 'DRAFT');
    assert.deepEqual(draft.actions, ['DISCARD']);
    const quality = (await call('GET', `${WORKFLOWS}/${drafted}/quality`)).body.data;
    assert.equal(quality.state, 'RESULT');
    assert.equal(quality.issues[0].verdict, 'FAIL');
    // A draft is applied only with its warnings accepted.
    const apply = (body) => call('POST', `${WORKFLOWS}/${drafted}/apply`, {
      body: { previewToken: draft.previewToken, expectedSceneVersion: 7, expectedPlanRevision: planRevision, ...body },
      headers: { 'idempotency-key': `draft-apply-${counter}-0000000` },
    });
    assert.equal((await apply({})).body.code, 'SCENE_WORLD_AUTHORING_VISUAL_WARNINGS_NOT_ACCEPTED');
    assert.equal((await apply({ acceptVisualWarnings: true })).status, 200);
  });

  test('availability follows the role, the service state, the quotas and the slots', async () => {
    const modes = async (token = OWNER) => (await call('GET', `${WORKFLOWS}/availability`, { token })).body.data.modes;
    assert.deepEqual(await modes(BUILDER), { wholeIsland: { allowed: false, block: 'ROLE' }, local: { allowed: true, block: null } });
    assert.equal((await call('GET', `${WORKFLOWS}/availability`, { token: OUTSIDER })).status, 403);

    await control('service', { state: 'PAUSED' });
    assert.equal((await modes()).wholeIsland.block, 'SERVICE_PAUSED');
    assert.equal((await call('POST', WORKFLOWS, { body: idea() })).status, 503);
    await control('service', { state: 'READY' });

    await control('quota', { localDaily: 0 });
    assert.equal((await modes()).local.block, 'QUOTA');
    await control('quota', { localDaily: 10 });

    const running = await create(idea());
    assert.equal((await modes()).local.block, 'RUNNING');
    assert.equal((await call('POST', WORKFLOWS, { body: idea() })).body.code, 'SCENE_WORLD_AUTHORING_JOB_RUNNING');
    await control('clock', { advanceMs: 8000 });
    await create(idea());
    await control('clock', { advanceMs: 8000 });
    assert.deepEqual(await modes(), {
      wholeIsland: { allowed: false, block: 'CANDIDATE_SLOTS' },
      local: { allowed: false, block: 'CANDIDATE_SLOTS' },
    });
    const recovery = (await call('GET', `${ISLAND}/scene-world/authoring-recovery?userDecision=1`)).body.data;
    assert.equal(recovery.pendingCandidates.length, 2);
    assert.ok(recovery.pendingCandidates.some((s) => s.jobId === running));
  });

  test('a request id makes one job; a second idea under it, a cancelled one, another caller are refused', async () => {
    const body = idea();
    const first = await call('POST', WORKFLOWS, { body });
    const second = await call('POST', WORKFLOWS, { body });
    assert.equal(first.status, 201);
    assert.equal(second.status, 200);
    assert.equal(second.body.data.jobId, first.body.data.jobId);
    assert.equal((await call('POST', WORKFLOWS, { body: { ...body, prompt: '别的' } })).body.code, 'IDEMPOTENCY_CONFLICT');

    // The job's own cancel by its request: the job ends.
    const cancel = await call('POST', `${WORKFLOWS}/by-request/${body.clientRequestId}/cancel?userDecision=1`, { body: {} });
    assert.equal(cancel.body.data.job.executionStatus, 'CANCELED');

    assert.equal((await call('GET', `${WORKFLOWS}/${first.body.data.jobId}`, { token: BUILDER })).status, 404);
    assert.equal((await call('POST', WORKFLOWS, { body: idea({ expectedSceneVersion: 6 }) })).body.code, 'SCENE_VERSION_CONFLICT');
    assert.equal((await call('POST', WORKFLOWS, { body: { ...idea(), extra: 1 } })).status, 422);
  });

  test('decisions are taken at the job revision, and an apply is answered once', async () => {
    const jobId = await create(idea());
    await control('clock', { advanceMs: 8000 });
    const ready = await detail(jobId);
    const stale = await call('POST', `${WORKFLOWS}/${jobId}/discard?userDecision=1`, { body: { expectedRevision: ready.revision - 1 } });
    assert.equal(stale.body.code, 'SCENE_WORLD_AUTHORING_REVISION_CONFLICT');

    const key = 'apply-key-0123456789';
    const apply = (previewToken) => call('POST', `${WORKFLOWS}/${jobId}/apply`, {
      body: { previewToken, expectedSceneVersion: 7, expectedPlanRevision: planRevision },
      headers: { 'idempotency-key': key },
    });
    assert.equal((await call('POST', `${WORKFLOWS}/${jobId}/apply`, {
      body: { previewToken: 'x'.repeat(32), expectedSceneVersion: 7, expectedPlanRevision: planRevision },
      headers: { 'idempotency-key': 'another-key-0123456789' },
    })).body.code, 'SCENE_WORLD_AUTHORING_PREVIEW_TOKEN_INVALID');
    const applied = await apply(ready.previewToken);
    assert.equal(applied.status, 200, JSON.stringify(applied.body));
    assert.deepEqual(applied.body.meta, { sceneVersion: 8, idempotentReplay: false });
    const replay = await apply(ready.previewToken);
    assert.equal(replay.body.meta.idempotentReplay, true);
    assert.deepEqual(replay.body.data, applied.body.data);

    const receipt = await call('GET', `${WORKFLOWS}/${jobId}/apply-receipt`, { headers: { 'idempotency-key': key } });
    assert.equal(receipt.body.data.receiptStatus, 'SUCCEEDED');
    assert.deepEqual(receipt.body.data.result, applied.body.data);
    const island = (await call('GET', '/__control/world')).body.data.islands.find((i) => i.id === 'isl_tinglan_0001');
    assert.equal(island.sceneVersion, 8);
    assert.equal(island.sceneWorld.contentHash, ready.candidate.projection.contentHash);
    assert.equal((await detail(jobId)).decision, 'APPLIED');
  });
});

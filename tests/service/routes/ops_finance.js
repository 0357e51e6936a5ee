'use strict';
// GET /ops/ai/finance: AI balances and cost estimates of a time window. Two provider balance
// accounts (one readable in CNY and USD, one whose credentials fail), cost intervals with unpriced
// calls, one point per day of the window (a day without a price among them), purposes with an
// unknown code, and a ranking of 45 users who are the AI usage users of the console world. The
// window is given by the optional "from" and "to" instants, as the AI usage panel holds them.

const { data } = require('../lib/http');
const { requireConsole } = require('../lib/ops_access');
const { opsWorld } = require('../lib/ops_world');

const DAY = 24 * 3600 * 1000;

function cost(lower, upper, calls, priced, unknown) {
  return { lower, upper, calls, pricedCalls: priced, unknownCalls: unknown };
}

function rankedUsers(store) {
  const ops = opsWorld(store);
  const email = (id) => {
    const account = store.current.accounts.find((a) => a.userId === id);
    return account ? account.email : null;
  };
  const people = [
    ...store.current.users.map((u) => ({ userId: u.id, displayName: u.displayName, email: email(u.id) })),
    ...ops.extraUsers.map((u) => ({ userId: u.id, displayName: u.displayName, email: u.email })),
  ].slice(0, 45);
  // Ranked by cost, highest first: the first user's upper bound is the bars' maximum.
  return people.map((person, i) => {
    const upper = Number((12.5 / (i + 1)).toFixed(6));
    return { ...person, cost: cost(i % 4 === 1 ? upper * 0.8 : upper, i === 44 ? null : upper, 40 - (i % 30), 38 - (i % 30), i % 3) };
  });
}

function dailyPoints(from, to) {
  const end = to ? Date.parse(to) : Date.parse('2026-03-01T00:00:00Z');
  const start = from ? Date.parse(from) : end - 13 * DAY;
  const days = [];
  for (let t = start, i = 0; t <= end && days.length < 31; t += DAY, i++) {
    const day = new Date(t).toISOString().slice(0, 10);
    // The fourth day has calls without a price: it breaks the chart's line.
    const upper = i === 3 ? null : Number((1.2 + Math.sin(i / 2) * 0.8 + i * 0.05).toFixed(4));
    days.push({ day, cost: cost(upper === null ? null : upper * 0.9, upper, 20 + i, upper === null ? 0 : 20 + i, upper === null ? 20 + i : 0) });
  }
  return days;
}

module.exports = function registerOpsFinanceRoutes(router, { store }) {
  router.get('/ops/ai/finance', (ctx) => {
    requireConsole(ctx);
    const from = typeof ctx.query.from === 'string' ? ctx.query.from : null;
    const to = typeof ctx.query.to === 'string' ? ctx.query.to : null;
    const now = Date.now();
    return data({
      schemaVersion: 1,
      currency: 'CNY',
      serverTime: new Date(now).toISOString().replace('Z', '123Z'),
      total: cost('31.25', 34.5, 412, 400, 12),
      userTotal: cost(27.5, 30.75, 380, 370, 10),
      system: cost(3.75, 3.75, 32, 30, 2),
      balances: [
        {
          label: 'DeepSeek 主账户', status: 'ok', checkedAt: new Date(now - 60000).toISOString(),
          amounts: [
            { currency: 'CNY', total: 186.42, granted: 10, toppedUp: '176.42' },
            { currency: 'USD', total: 0.0042, granted: 0, toppedUp: 0.0042 },
          ],
        },
        { label: '评估备用账户', status: 'auth_failed', checkedAt: new Date(now - 60000).toISOString(), amounts: null },
      ],
      users: rankedUsers(store),
      daily: dailyPoints(from, to),
      purposes: [
        { purpose: 'GENERATION', cost: cost(22, 24.5, 300, 292, 8) },
        { purpose: 'EVALUATION', cost: cost(5.5, 6.25, 80, 78, 2) },
        { purpose: 'SYSTEM_PROBE', cost: cost(3.75, 3.75, 32, 30, 2) },
        { purpose: 'BACKFILL', cost: cost(null, null, 0, 0, 0) },
      ],
      pricing: { checkedOn: '2026-02-20' },
      windowEcho: { from, to },
    });
  });
};

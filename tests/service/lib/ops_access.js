'use strict';
// Who may use the /ops routes: a signed-in user whose console access names a role. Auditors
// read only; the system administrators are for super administrators alone.

const { ApiError } = require('./http');

const ROLES = ['SUPER_ADMIN', 'OPERATOR', 'AUDITOR'];

/**
 * The caller and its console role, or the 401/403 failure.
 * @param {{write?: boolean, superAdmin?: boolean}} rule
 */
function requireConsole(ctx, { write = false, superAdmin = false } = {}) {
  const user = ctx.requireUser();
  const ops = user.ops || {};
  const role = ops.canAccess === true && typeof ops.role === 'string' ? ops.role : null;
  if (!role) throw new ApiError(403, 'OPS_ACCESS_REQUIRED', 'A console role is required.');
  if (superAdmin && role !== 'SUPER_ADMIN') throw new ApiError(403, 'OPS_SUPER_ADMIN_REQUIRED', 'Super administrators only.');
  if (write && role === 'AUDITOR') throw new ApiError(403, 'OPS_READ_ONLY', 'Auditors cannot change anything.');
  return { user, role };
}

/** One page of `items` for the request's "cursor" (an offset "o<n>") and "limit" (1 to 100, 25). */
function pageOf(ctx, items) {
  const cursor = typeof ctx.query.cursor === 'string' ? ctx.query.cursor : '';
  const m = /^o(\d+)$/.exec(cursor);
  if (cursor && !m) throw new ApiError(400, 'INVALID_CURSOR', 'Unknown cursor.');
  const offset = m ? Number(m[1]) : 0;
  const limit = Math.min(100, Math.max(1, Number(ctx.query.limit) || 25));
  const slice = items.slice(offset, offset + limit);
  const next = offset + limit < items.length ? `o${offset + limit}` : null;
  return { items: slice, nextCursor: next };
}

/** A required non-blank text of the body, trimmed. */
function requiredText(body, key, code = 'VALIDATION_ERROR') {
  const value = typeof body[key] === 'string' ? body[key].trim() : '';
  if (!value) throw new ApiError(400, code, `${key} is required.`);
  return value;
}

module.exports = { ROLES, requireConsole, pageOf, requiredText };

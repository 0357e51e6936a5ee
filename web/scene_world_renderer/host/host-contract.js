// The page contract with the client: the shapes of commands, replies, events and the owner
// identity every message carries.
(function () {
  'use strict';

  var IDENTITY_KEYS = ['actorId', 'islandId', 'sceneVersion', 'planRevision', 'contentHash', 'surfaceContentHash',
    'ownerRevision', 'surfaceGeneration'];

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // True when both are identity objects with exactly the eight keys and equal values.
  function identityMatches(a, b) {
    if (!isObject(a) || !isObject(b)) return false;
    var ka = Object.keys(a);
    var kb = Object.keys(b);
    if (ka.length !== IDENTITY_KEYS.length || kb.length !== IDENTITY_KEYS.length) return false;
    return IDENTITY_KEYS.every(function (key) {
      return Object.prototype.hasOwnProperty.call(a, key) && Object.prototype.hasOwnProperty.call(b, key) && a[key] === b[key];
    });
  }

  function isCommand(value, birth) {
    return isObject(value) && typeof value.birth === 'string' && value.birth === birth && Number.isInteger(value.id)
      && typeof value.operation === 'string' && isObject(value.identity) && (value.payload === undefined || isObject(value.payload));
  }

  function reply(birth, command, ok, value) {
    return { type: 'reply', birth: birth, id: command.id, operation: command.operation, identity: command.identity,
      ok: ok === true, value: value === undefined ? null : value };
  }

  function event(birth, identity, body, diagnostics) {
    var message = { type: 'event', birth: birth, identity: identity, event: body };
    if (isObject(diagnostics)) message.diagnostics = diagnostics;
    return message;
  }

  function finite(value) {
    return typeof value === 'number' && isFinite(value);
  }

  // Payload readers: a command whose payload breaks them is answered "ok": false.
  function requireObject(value, name) {
    if (!isObject(value)) throw new Error(name + ' must be an object');
    return value;
  }

  function requireInteger(value, name, min, max) {
    if (!Number.isInteger(value) || value < min || value > max) throw new Error(name + ' out of range');
    return value;
  }

  function requireFinite(value, name) {
    if (!finite(value)) throw new Error(name + ' must be a finite number');
    return value;
  }

  window.VantrelHostContract = Object.freeze({
    IDENTITY_KEYS: IDENTITY_KEYS,
    isObject: isObject,
    identityMatches: identityMatches,
    isCommand: isCommand,
    reply: reply,
    event: event,
    finite: finite,
    requireObject: requireObject,
    requireInteger: requireInteger,
    requireFinite: requireFinite,
  });
})();

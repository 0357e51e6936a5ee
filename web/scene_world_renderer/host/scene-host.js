// The page object the client drives: window.VantrelNativeScene.initialize(init) once, then
// dispatch(command) for every command. Each command gets exactly one reply, in the order the
// commands came; events and replies go to the client's one handler, window.vantrelScene.
(function () {
  'use strict';

  var C = window.VantrelHostContract;
  var ledger = new window.VantrelHostPublication();
  var birth = null;
  var renderer = null;
  var identity = null; // the owner the page shows; its events carry it
  var loaded = false;
  var released = false;
  var queue = Promise.resolve();

  function post(message) {
    if (typeof window.vantrelScene === 'function') {
      window.vantrelScene(JSON.stringify(message));
    }
  }

  function onEvent(event, diagnostics) {
    if (birth !== null && identity !== null && !released) {
      post(C.event(birth, identity, event, diagnostics));
    }
  }

  function needWorld() {
    if (!loaded || released) throw new Error('no scene is loaded');
  }

  function withViewport(value) {
    return { actualViewport: renderer.actualViewport(), value: value };
  }

  var handlers = {
    load: async function (payload, command) {
      if (loaded || released) throw new Error('the page loads once');
      var diagnostics = await renderer.load({
        projection: C.requireObject(payload.projection, 'projection'),
        catalog: C.requireObject(payload.catalog, 'catalog'),
        screeningRoomIds: Array.isArray(payload.screeningRoomIds) ? payload.screeningRoomIds : [],
        assetUrls: C.requireObject(payload.assetUrls, 'assetUrls'),
        ambient: payload.ambient === true,
      });
      loaded = true;
      identity = command.identity;
      return diagnostics;
    },
    viewport: function (payload) {
      needWorld();
      ['width', 'height', 'devicePixelRatio', 'zoom'].forEach(function (key) { C.requireFinite(payload[key], key); });
      return renderer.setViewport(payload);
    },
    authoringCapabilities: function () {
      return renderer.capabilities();
    },
    cancelInput: function () {
      return renderer ? renderer.cancelInput() : false;
    },
    input: function (payload) {
      needWorld();
      if (['down', 'move', 'up', 'cancel', 'hover'].indexOf(payload.type) < 0) throw new Error('pointer type');
      return renderer.pointerInput(payload);
    },
    raycast: function (payload) {
      needWorld();
      return withViewport(renderer.raycast(C.requireFinite(payload.x, 'x'), C.requireFinite(payload.y, 'y')));
    },
    projectPoints: function (payload) {
      needWorld();
      if (!Array.isArray(payload.points) || payload.points.length > 256) throw new Error('points');
      return withViewport(renderer.projectPoints(payload.points));
    },
    preview: function (payload) {
      needWorld();
      return renderer.preview(payload, identity);
    },
    cancelPreview: function (payload) {
      needWorld();
      return renderer.cancelPreview(payload, identity);
    },
    editing: function (payload) {
      needWorld();
      return renderer.setEditing(payload.active);
    },
    discard: function () {
      needWorld();
      return renderer.editStep(function (edits) { return edits.discard(); });
    },
    undo: function () {
      needWorld();
      return renderer.editStep(function (edits) { return edits.undo(); });
    },
    beginStroke: function (payload) {
      needWorld();
      return renderer.editStep(function (edits) { return edits.beginStroke(payload); });
    },
    updateStroke: function (payload) {
      needWorld();
      return renderer.editStep(function (edits) { return edits.updateStroke(payload.x, payload.z); });
    },
    endStroke: function () {
      needWorld();
      return renderer.editStep(function (edits) { return edits.endStroke(); });
    },
    move: function (payload) {
      needWorld();
      return renderer.editStep(function (edits) { return edits.move(payload.objectId, payload.x, payload.z, payload.facing); });
    },
    export: function (payload, command) {
      needWorld();
      return renderer.exportEdits(command.identity);
    },
    acknowledge: function (payload) {
      needWorld();
      C.requireInteger(payload.planRevision, 'planRevision', 1, 2147483647);
      if (typeof payload.contentHash !== 'string') throw new Error('contentHash');
      return renderer.acknowledge();
    },
    retryTerrainPreview: function () {
      needWorld();
      return renderer.retryTerrainPreview();
    },
    switchProjection: function (payload) {
      needWorld();
      C.requireObject(payload.projection, 'projection');
      return renderer.switchProjection(payload);
    },
    cancelProjection: function (payload) {
      needWorld();
      return renderer.cancelProjection(payload);
    },
    publication: async function (payload) {
      needWorld();
      var id = payload.publicationId;
      if (typeof id !== 'string' || !C.isObject(payload.target)) throw new Error('publication');
      ledger.open(id, payload.target);
      if (ledger.isOpen(id)) {
        var shown = false;
        try {
          shown = await renderer.publish(C.requireObject(payload.projection, 'projection'),
            Array.isArray(payload.screeningRoomIds) ? payload.screeningRoomIds : []);
        } catch (error) {
          shown = false;
        }
        if (shown) {
          identity = payload.target;
          ledger.settle(id, 'committed', true, true);
        } else {
          ledger.settle(id, 'canceled', true, true);
        }
      }
      return ledger.answer(id, payload.target);
    },
    reconcilePublication: function (payload) {
      needWorld();
      return ledger.answer(payload.publicationId, payload.target);
    },
    cancelPublication: function (payload) {
      needWorld();
      ledger.cancel(payload.publicationId);
      return ledger.answer(payload.publicationId, payload.target);
    },
    release: function () {
      var receipt = renderer ? renderer.release() : { detached: true, resourcesReleased: true };
      released = true;
      return receipt;
    },
  };

  async function run(command) {
    var handler = Object.prototype.hasOwnProperty.call(handlers, command.operation) ? handlers[command.operation] : null;
    var ok = false;
    var value = null;
    if (handler && renderer && (!released || command.operation === 'release')) {
      try {
        value = await handler(C.isObject(command.payload) ? command.payload : {}, command);
        ok = true;
      } catch (error) {
        ok = false;
        value = null;
      }
    }
    post(C.reply(birth, command, ok, value));
  }

  // The renderer (its WebGL context and its compiler worker) is made as the document runs, so a
  // page the client started early is ready to draw by the time it is given a world.
  renderer = window.VantrelSceneRenderer.create(document.getElementById('scene'), { onEvent: onEvent });

  window.VantrelNativeScene = Object.freeze({
    initialize: function (init) {
      if (birth !== null || !C.isObject(init) || typeof init.birth !== 'string' || init.birth.length === 0) return;
      birth = init.birth;
      post({ type: 'ready', birth: birth });
    },
    dispatch: function (command) {
      if (birth === null || !C.isCommand(command, birth)) return;
      queue = queue.then(function () { return run(command); });
    },
  });
})();

// The page's side of the publication handshake: every publication it was asked for, by id, with
// its target and final answer. The first final answer stands; asking again repeats it.
(function () {
  'use strict';

  function PublicationLedger() {
    this.entries = new Map();
  }

  PublicationLedger.prototype.open = function (publicationId, target) {
    if (!this.entries.has(publicationId)) {
      this.entries.set(publicationId, { target: target, disposition: null, resourcesReleased: false, previousResourcesReleased: false });
    }
    return this.entries.get(publicationId);
  };

  PublicationLedger.prototype.settle = function (publicationId, disposition, resourcesReleased, previousResourcesReleased) {
    var entry = this.entries.get(publicationId);
    if (!entry || entry.disposition !== null) return;
    entry.disposition = disposition;
    entry.resourcesReleased = resourcesReleased === true;
    entry.previousResourcesReleased = previousResourcesReleased === true;
  };

  // Backing out is possible only while no final answer was given.
  PublicationLedger.prototype.cancel = function (publicationId) {
    this.settle(publicationId, 'canceled', true, true);
  };

  PublicationLedger.prototype.isOpen = function (publicationId) {
    var entry = this.entries.get(publicationId);
    return Boolean(entry) && entry.disposition === null;
  };

  PublicationLedger.prototype.answer = function (publicationId, target) {
    var entry = this.entries.get(publicationId);
    var answer = { publicationId: publicationId, target: entry ? entry.target : target };
    if (entry && entry.disposition !== null) {
      answer.disposition = entry.disposition;
    }
    answer.resourcesReleased = entry ? entry.resourcesReleased : false;
    answer.previousResourcesReleased = entry ? entry.previousResourcesReleased : false;
    return answer;
  };

  window.VantrelHostPublication = PublicationLedger;
})();

// Reference rules of settings.json, loaded by no page: the reminder ledger's claim (as the host's
// remind_claim keeps it) and a one-level merge of a settings patch (which is not the deep merge of
// the host's set_settings).
(function (root, factory) {
  'use strict';
  const mod = factory();
  if (typeof window !== 'undefined') window.SettingsCore = mod;
  else if (root) root.SettingsCore = mod;
  if (typeof module === 'object' && module && typeof module.exports === 'object') module.exports = mod;
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  const RETENTION_MS = 604800000; // 7 days

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  // The ledger {key: claim time in ms} as stored, or an empty one when any entry is not a whole
  // number of milliseconds.
  function ledgerOf(reminded) {
    if (!isObject(reminded)) return {};
    const out = {};
    for (const [k, v] of Object.entries(reminded)) {
      if (!Number.isSafeInteger(v)) return {};
      out[k] = v;
    }
    return out;
  }

  // Claims `ids` in order at time `now`, then drops the entries older than 7 days. Returns
  // {fresh, ledger}: the keys nobody claimed before (each once, in order of first occurrence) and
  // the new ledger; the given ledger is not changed.
  function claimRemind(reminded, ids, now) {
    const ledger = ledgerOf(reminded);
    const fresh = [];
    for (const id of ids || []) {
      const key = String(id);
      if (Object.prototype.hasOwnProperty.call(ledger, key)) continue;
      ledger[key] = now;
      fresh.push(key);
    }
    const cutoff = now - RETENTION_MS;
    for (const key of Object.keys(ledger)) if (ledger[key] < cutoff) delete ledger[key];
    return { fresh, ledger };
  }

  // `base` with `patch` laid over it: each top-level member of an object patch that is itself an
  // object is merged member by member into the stored object; any other member replaces.
  function mergeSettings(base, patch) {
    const out = isObject(base) ? { ...base } : {};
    if (!isObject(patch)) return out;
    for (const [k, v] of Object.entries(patch)) {
      out[k] = isObject(v) && isObject(out[k]) ? { ...out[k], ...v } : v;
    }
    return out;
  }

  return { RETENTION_MS, claimRemind, mergeSettings };
});

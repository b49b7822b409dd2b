// The device's status: at a glance in the header (#status-glance, #status-text) and bit by
// bit in the status panel, from ddhost-status/1 documents.

import { h, fill } from './dom.js';
import { t } from './i18n.js';

// Device-status bits that say something happened, not that something is wrong: more status
// available (its detail shows in the command 48 bits), cold start, configuration changed.
const NOTICES = new Set([0x10, 0x20, 0x40]);

// "ok", "warning" or "malfunction" for a status document.
export function statusLevel(doc) {
  if (!doc) return 'unknown';
  if (doc.malfunction) return 'malfunction';
  const problems = (doc.bits || []).filter((b) => !(b.variable === 'device_status' && NOTICES.has(b.mask)));
  return problems.length ? 'warning' : 'ok';
}

// The bit the header names: for a malfunction the first detail of command 48 (it says more
// than the device status's own bit), else the first bit that is more than a notice.
function headline(doc, level) {
  const bits = ((doc && doc.bits) || []).filter((b) => !(b.variable === 'device_status' && NOTICES.has(b.mask)));
  if (level === 'malfunction') return bits.find((b) => b.variable !== 'device_status') || bits[0];
  return bits[0];
}

const LEVEL_TEXT = { ok: 'statusOk', warning: 'statusWarning', malfunction: 'statusMalfunction', unknown: 'statusUnknown' };

export class StatusView {
  constructor(glance, text, panel) {
    this.glance = glance;
    this.text = text;
    this.panel = panel;
    this.doc = null;
  }

  show(doc) {
    this.doc = doc;
    const level = statusLevel(doc);
    this.glance.dataset.level = level;
    let summary = t(LEVEL_TEXT[level]);
    const first = headline(doc, level);
    if (first) summary += ` — ${first.text.replace(/\s+/g, ' ').trim()}`;
    this.text.textContent = summary;
    this.renderPanel(doc);
  }

  renderPanel(doc) {
    if (!doc) { fill(this.panel, h('p', {}, t('statusUnknown'))); return; }
    const hex = `0x${Number(doc.deviceStatus || 0).toString(16).toUpperCase().padStart(2, '0')}`;
    const cached = doc.cached ? h('p', { class: 'cached' }, t('statusCached', new Date(doc.readAt).toLocaleTimeString())) : null;
    const bits = (doc.bits || []).map((b) => h('li', { class: 'bit', dataset: { variable: b.variable, mask: String(b.mask) } },
      h('span', { class: 'bit-text' }, b.text),
      h('span', { class: 'classes' }, (b.classes || []).map((c) => h('span', { class: 'class' }, c)))));
    fill(this.panel, h('p', { class: 'device-status' }, t('deviceStatus', hex)), cached,
      bits.length ? h('ul', { class: 'bits' }, bits) : h('p', { class: 'no-bits' }, t('noBits')));
  }
}

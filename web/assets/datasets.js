// Data sets: upload from the device (a download of the file), and for a chosen file: compare
// with the device, show its offline tree, download it to the device (checked first, then
// confirmed), and printable reports.

import { apiUrl, postFile } from './api.js';
import { h, fill, valueText } from './dom.js';
import { t } from './i18n.js';

export class DatasetView {
  // panel: the data set section; onShow(doc, fileName): show the file's offline tree.
  constructor(panel, onShow) {
    this.panel = panel;
    this.onShow = onShow;
    this.fileName = '';
    this.text = '';
    this.result = panel.querySelector('#dataset-result');
    panel.querySelector('#dataset-file').addEventListener('change', (e) => this.choose(e.target.files[0]));
    const on = (id, f) => panel.querySelector(id).addEventListener('click', () => this.guard(f));
    on('#dataset-compare', () => this.compare());
    on('#dataset-show', () => this.show());
    on('#dataset-download', () => this.check());
    panel.querySelector('#dataset-report-file').addEventListener('click', () => this.reportFile());
    this.updateLinks();
  }

  // Links carry the page's language.
  updateLinks() {
    this.panel.querySelector('#dataset-upload').href = apiUrl('/api/dataset/upload');
    this.panel.querySelector('#report-device').href = apiUrl('/api/report');
  }

  async choose(file) {
    this.fileName = file ? file.name : '';
    this.text = file ? await file.text() : '';
    fill(this.result);
  }

  async guard(action) {
    if (!this.text) { this.say(t('noFile'), true); return; }
    this.result.setAttribute('aria-busy', 'true');
    try {
      await action();
    } catch (error) {
      this.say(error.message, true);
    } finally {
      this.result.setAttribute('aria-busy', 'false');
    }
  }

  say(text, error = false) {
    fill(this.result, h('p', { class: error ? 'error' : 'message', role: error ? 'alert' : 'status' }, text));
  }

  async compare() {
    const doc = await postFile('/api/dataset/diff', this.text);
    const diffs = doc.differences || [];
    const summary = h('p', { class: 'summary', role: 'status' }, diffs.length ? t('nDiffer', diffs.length) : t('noDifferences'));
    if (!diffs.length) { fill(this.result, summary); return; }
    const side = (s) => (s ? valueText(s, t('none')) : t('notHeld'));
    const table = h('table', { class: 'diff' },
      h('thead', {}, h('tr', {}, h('th', { scope: 'col' }, t('item')), h('th', { scope: 'col' }, t('device')),
        h('th', { scope: 'col' }, `${t('file')} ${this.fileName}`))),
      h('tbody', {}, diffs.map((d) => h('tr', { dataset: { var: d.name } },
        h('th', { scope: 'row' }, d.label, ' ', h('code', {}, d.name)), h('td', {}, side(d.a)), h('td', {}, side(d.b))))));
    fill(this.result, summary, table);
  }

  async show() {
    const doc = await postFile('/api/dataset/show', this.text);
    this.onShow(doc, this.fileName);
    this.say(t('showingFile', this.fileName));
  }

  // Download, step one: what the server says the file would write; a confirm button when it may.
  async check() {
    const doc = await postFile('/api/dataset/download', this.text, { confirm: 0 });
    const fileKind = doc.file ? [doc.file.deviceName, doc.file.tag].filter(Boolean).join(' ') : this.fileName;
    const problems = doc.problems || [];
    const parts = [h('p', { class: 'summary', role: 'status' },
      doc.ok ? t('downloadCheck', doc.values, fileKind || this.fileName, doc.device) : t('downloadRefused'))];
    if (doc.file) parts.push(fileIdentity(doc.file));
    if (problems.length) {
      parts.push(h('p', { class: 'problems-title' }, t('problems')),
        h('ul', { class: 'problems' }, problems.map((p) => h('li', {}, typeof p === 'string' ? p : p.message || JSON.stringify(p)))));
    }
    if (doc.ok) {
      parts.push(h('button', { type: 'button', id: 'dataset-confirm', class: 'danger',
        onclick: () => this.guard(() => this.download()) }, t('confirmDownload', doc.values)));
    }
    fill(this.result, parts);
    this.result.querySelector('#dataset-confirm')?.focus();
  }

  async download() {
    const doc = await postFile('/api/dataset/download', this.text, { confirm: 1 });
    const written = (doc.written || []).length;
    const notWritten = (doc.notWritten || []).length;
    const text = doc.complete ? t('downloadComplete', written) : t('downloadStopped', written, notWritten);
    const details = [...(doc.warnings || []), doc.stopped].filter((x) => typeof x === 'string' && x);
    fill(this.result, h('p', { class: doc.complete ? 'summary' : 'error', role: 'status', dataset: { complete: doc.complete ? '1' : '0' } }, text),
      details.length ? h('ul', {}, details.map((d) => h('li', {}, d))) : null);
  }

  // The file's report in a new tab: the tab opens on the click, the page follows when it came.
  async reportFile() {
    if (!this.text) { this.say(t('noFile'), true); return; }
    const tab = window.open('', '_blank');
    try {
      const html = await postFile('/api/report', this.text);
      const url = URL.createObjectURL(new Blob([html], { type: 'text/html' }));
      if (tab) tab.location = url; else window.open(url, '_blank');
      setTimeout(() => URL.revokeObjectURL(url), 60000);
    } catch (error) {
      if (tab) tab.close();
      this.say(error.message, true);
    }
  }
}

// What the file says it was taken from: device, tag, id, when and where.
function fileIdentity(file) {
  const id = typeof file.deviceId === 'number' ? `0x${file.deviceId.toString(16).toUpperCase().padStart(6, '0')}` : file.deviceId;
  const rows = [['device', file.deviceName], ['fileTag', file.tag], ['fileDeviceId', id],
    ['fileTaken', file.taken], ['fileFrom', file.from], ['fileModule', file.module]];
  return h('dl', { class: 'file-identity' }, rows.filter(([, v]) => v !== undefined && v !== null && v !== '')
    .map(([k, v]) => h('div', { dataset: { field: k } }, h('dt', {}, t(k)), h('dd', {}, String(v)))));
}

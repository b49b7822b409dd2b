// Method runs: the Run buttons start one, its dialogs show in #dialog. The page that started
// the run answers (a modal dialog, focus inside); other pages see it read-only. Abort is
// always there; Escape moves focus to it instead of aborting.

import { ApiError, getJson, postJson, streamId } from './api.js';
import { h, fill, uid } from './dom.js';
import { t } from './i18n.js';
import { numberInput, numberProblem, rangesText } from './editor.js';

export class MethodView {
  // layer: the element holding #dialog; background: elements made inert while a dialog is modal;
  // onMessage(text): a short message for the user.
  constructor(layer, background, onMessage) {
    this.layer = layer;
    this.dialog = layer.querySelector('#dialog');
    this.background = background;
    this.onMessage = onMessage;
    this.doc = null;
    this.shownKey = '';
    this.timer = 0;
    this.involved = new Set(); // runs this page started or answered a dialog of
    this.events = 0; // `method` events taken so far
    this.dialog.addEventListener('keydown', (e) => this.keydown(e));
  }

  async start(name) {
    try {
      const events = this.events;
      const doc = await postJson('/api/methods/start', { method: name });
      this.involved.add(doc.run);
      this.answered(doc, events);
    } catch (error) {
      this.onMessage(error.message);
    }
  }

  async refresh() {
    try {
      const events = this.events;
      this.answered(await getJson('/api/methods/current'), events);
    } catch (error) {
      if (!(error instanceof ApiError && error.status === 404)) this.onMessage(error.message);
    }
  }

  // A `method` event: the newest word on the run.
  event(doc) {
    this.events += 1;
    this.show(doc);
  }

  // A document a request answered with. An event of the same run that came while the request
  // was under way is newer (a response can be overtaken by the dialog it led to): it stays.
  answered(doc, eventsBefore) {
    const overtaken = this.events !== eventsBefore && this.doc && doc && this.doc.run === doc.run;
    this.show(overtaken ? this.doc : doc);
  }

  // Shows a ddhost-serve-method/1 document (from a response or a `method` event).
  show(doc) {
    if (!doc || doc.run === null || doc.run === undefined) { this.hide(); return; }
    if (this.doc && doc.run < this.doc.run) return;
    this.doc = doc;
    const mine = doc.owner === streamId();
    if (mine && doc.dialog) this.involved.add(doc.run);
    // The actions around this page's writes show only when they ask something.
    const quiet = mine ? !this.involved.has(doc.run) : doc.state === 'ended';
    if (quiet) { this.hide(); return; }
    const key = `${doc.run}/${doc.state}/${doc.dialog ? doc.dialog.id : ''}/${mine}`;
    const fresh = key !== this.shownKey;
    this.shownKey = key;
    this.render(doc, mine, fresh);
  }

  render(doc, mine, fresh) {
    const d = this.dialog;
    Object.assign(d.dataset, { run: String(doc.run), state: doc.state, kind: doc.dialog ? doc.dialog.kind : '',
      readonly: mine ? '0' : '1', method: doc.method });
    d.setAttribute('aria-modal', mine ? 'true' : 'false');
    const title = (doc.label || doc.method).trim();
    fill(d.querySelector('#dialog-title'), title);
    fill(d.querySelector('#dialog-owner'), mine ? '' : t('methodRunningOther', title));
    // A new log line keeps what the user typed and where the focus is.
    if (fresh) {
      fill(d.querySelector('#dialog-body'), this.body(doc, mine));
      fill(d.querySelector('#dialog-buttons'), this.buttons(doc, mine));
    }
    fill(d.querySelector('#dialog-log'), (doc.log || []).map((e) => h('li', { dataset: { kind: e.kind } }, e.text)));
    this.layer.hidden = false;
    this.setModal(mine);
    this.countdown(doc);
    if (fresh && mine) this.focusFirst();
  }

  body(doc, mine) {
    if (doc.state === 'ended') return outcomeOf(doc.outcome);
    const dialog = doc.dialog;
    if (!dialog) return h('p', { class: 'prompt' }, t('loading'));
    const prompt = h('p', { class: 'prompt', id: uid('prompt') }, dialog.prompt);
    const control = controlOf(dialog, prompt.id, !mine);
    this.control = control;
    return [prompt, control ? control.element : null,
      dialog.kind === 'delay' ? h('p', { class: 'countdown', role: 'timer', 'aria-live': 'off' }) : null];
  }

  buttons(doc, mine) {
    const list = [];
    if (doc.state === 'ended') {
      list.push(h('button', { type: 'button', id: 'dialog-close', onclick: () => this.hide() }, t('close')));
      return list;
    }
    const kind = doc.dialog && doc.dialog.kind;
    if (mine && kind && kind !== 'delay') {
      list.push(h('button', { type: 'button', id: 'dialog-ok', onclick: () => this.answer(this.okAnswer()) }, t('ok')));
      if (kind === 'edit' || kind === 'editLocal') {
        list.push(h('button', { type: 'button', id: 'dialog-cancel', onclick: () => this.answer({ cancel: true }) }, t('cancel')));
      }
    }
    list.push(h('button', { type: 'button', id: 'dialog-abort', class: 'danger', onclick: () => this.abort() }, t('abort')));
    return list;
  }

  // The answer the OK button gives for the dialog shown, null when the entry is wrong.
  okAnswer() {
    const kind = this.doc.dialog.kind;
    if (kind === 'select') return { select: this.control.selected() };
    if (kind === 'edit' || kind === 'editLocal') {
      const problem = this.control.problem();
      this.control.showProblem(problem);
      return problem ? null : { value: this.control.text() };
    }
    return { ok: true };
  }

  async answer(reply) {
    if (!reply || !this.doc || !this.doc.dialog) return;
    const buttons = this.dialog.querySelectorAll('#dialog-buttons button:not(#dialog-abort)');
    for (const b of buttons) b.disabled = true;
    try {
      const events = this.events;
      this.answered(await postJson('/api/methods/answer', { run: this.doc.run, dialog: this.doc.dialog.id, ...reply }), events);
    } catch (error) {
      this.onMessage(error.message);
      if (error instanceof ApiError && error.status === 409) this.refresh();
    } finally {
      for (const b of buttons) b.disabled = false;
    }
  }

  async abort() {
    if (!this.doc) return;
    try {
      const events = this.events;
      this.answered(await postJson('/api/methods/abort', { run: this.doc.run }), events);
    } catch (error) {
      this.onMessage(error.message);
    }
  }

  hide() {
    this.layer.hidden = true;
    this.shownKey = '';
    this.setModal(false);
    clearInterval(this.timer);
  }

  setModal(modal) {
    for (const el of this.background) el.inert = modal;
  }

  focusFirst() {
    const target = this.dialog.querySelector('#dialog-body input:checked, #dialog-body input, #dialog-ok, #dialog-close, #dialog-abort');
    (target || this.dialog).focus();
  }

  keydown(e) {
    if (e.key === 'Escape') {
      e.preventDefault();
      (this.dialog.querySelector('#dialog-abort') || this.dialog.querySelector('#dialog-close'))?.focus();
    } else if (e.key === 'Enter' && e.target.matches('#dialog-body input')) {
      e.preventDefault();
      this.dialog.querySelector('#dialog-ok')?.click();
    } else if (e.key === 'Tab' && this.dialog.getAttribute('aria-modal') === 'true') {
      trapTab(this.dialog, e);
    }
  }

  countdown(doc) {
    clearInterval(this.timer);
    const el = this.dialog.querySelector('.countdown');
    const d = doc.dialog;
    if (!el || !d) return;
    // The server's end of the wait; without one, its seconds from when the dialog came.
    if (this.untilKey !== this.shownKey) {
      this.untilKey = this.shownKey;
      this.until = d.until ? Date.parse(d.until) : Date.now() + (d.seconds || 0) * 1000;
    }
    const { until } = this;
    const tick = () => { el.textContent = t('waitSeconds', Math.max(0, Math.ceil((until - Date.now()) / 1000))); };
    tick();
    this.timer = setInterval(tick, 250);
  }
}

function outcomeOf(outcome) {
  if (!outcome) return h('p', { class: 'outcome' }, t('methodEnded'));
  let text = t('methodEnded');
  if (outcome.aborted) text = t('methodAborted');
  if (!outcome.ok && outcome.error) text = t('methodFailed', outcome.error);
  const abortMethods = outcome.abortMethods && outcome.abortMethods.length
    ? h('p', {}, t('abortMethods', outcome.abortMethods.join(', '))) : null;
  return [h('p', { class: 'outcome', role: 'status', dataset: { ok: outcome.ok ? '1' : '0' } }, text), abortMethods];
}

// The entry of a select or edit dialog: element, the answer's value, what is wrong with it.
function controlOf(dialog, promptId, readOnly) {
  if (dialog.kind === 'select') return selectControl(dialog, promptId, readOnly);
  if (dialog.kind === 'edit') {
    const v = dialog.variable || {};
    return editControl(v.label, v.kind || 'float', v.ranges, v.value, v.unit, readOnly);
  }
  if (dialog.kind === 'editLocal') return editControl(dialog.prompt, 'float', null, dialog.value, '', readOnly);
  return null;
}

function selectControl(dialog, promptId, readOnly) {
  const name = uid('choice');
  const element = h('fieldset', { class: 'choices', 'aria-labelledby': promptId },
    (dialog.options || []).map((text, i) => {
      const id = uid('option');
      return h('div', {}, h('input', { type: 'radio', name, id, value: String(i), checked: i === 0, disabled: readOnly }),
        h('label', { for: id }, text));
    }));
  const selected = () => Number(element.querySelector('input:checked')?.value ?? 0);
  return { element, selected };
}

function editControl(label, kind, ranges, value, unit, readOnly) {
  const id = uid('entry');
  const errorId = `${id}-error`;
  const numeric = kind === 'float' || kind === 'integer' || kind === 'unsigned';
  const input = numeric ? numberInput(id, kind, ranges, value) : h('input', { id, type: 'text', value: value ?? '' });
  input.disabled = readOnly;
  input.setAttribute('aria-describedby', errorId);
  const error = h('span', { class: 'error', id: errorId, role: 'alert' });
  const element = h('div', { class: 'entry' }, h('label', { for: id }, label || ''), input,
    unit ? h('span', { class: 'unit' }, unit) : null,
    ranges && ranges.length ? h('span', { class: 'hint' }, t('range', rangesText(ranges))) : null, error);
  return {
    element,
    text: () => input.value.trim(),
    problem: () => (numeric ? numberProblem(input.value, kind, ranges) : ''),
    showProblem: (text) => { error.textContent = text; },
  };
}

function trapTab(container, e) {
  const focusable = [...container.querySelectorAll('button:not([disabled]), input:not([disabled]), select, summary, [tabindex="0"]')]
    .filter((el) => el.offsetParent !== null);
  if (!focusable.length) return;
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  if (e.shiftKey && document.activeElement === first) { e.preventDefault(); last.focus(); }
  else if (!e.shiftKey && document.activeElement === last) { e.preventDefault(); first.focus(); }
}

// The inline form that changes one variable: built from /api/variable, checked in the page
// before anything is sent, written with /api/write.

import { ApiError, getJson, postJson } from './api.js';
import { h, uid } from './dom.js';
import { t } from './i18n.js';

const NUMERIC = new Set(['float', 'integer', 'unsigned']);

// A range's bound may be missing (null): no limit on that side.
const above = (x, min) => min === null || min === undefined || x >= min;
const below = (x, max) => max === null || max === undefined || x <= max;

export function rangesText(ranges) {
  return (ranges || []).map((r) => t('rangeTo', r.min ?? '−∞', r.max ?? '∞')).join(', ');
}

// Why `text` is no value of a number variable of `kind` within `ranges`, or "" when it is one.
export function numberProblem(text, kind, ranges) {
  const x = Number(String(text).trim());
  if (String(text).trim() === '' || Number.isNaN(x)) return t('notNumber');
  if (kind !== 'float' && !Number.isInteger(x)) return t('notInteger');
  if (kind === 'unsigned' && x < 0) return t('outOfRange', t('rangeTo', 0, '∞'));
  if (ranges && ranges.length && !ranges.some((r) => above(x, r.min) && below(x, r.max))) {
    return t('outOfRange', rangesText(ranges));
  }
  return '';
}

// A number input for a variable: whole numbers step by 1, one range gives min and max.
export function numberInput(id, kind, ranges, value) {
  const one = ranges && ranges.length === 1 ? ranges[0] : null;
  return h('input', {
    id, type: 'number', step: kind === 'float' ? 'any' : '1', inputmode: kind === 'float' ? 'decimal' : 'numeric',
    min: one && one.min !== null ? String(one.min) : null, max: one && one.max !== null ? String(one.max) : null,
    value: value === null || value === undefined ? '' : String(value),
  });
}

// hooks: onValues(values), onDone(row)
export class Editor {
  constructor(hooks) {
    this.hooks = hooks;
  }

  // Opens the form in `row` (one form a row; opening again focuses it).
  async open(row, name) {
    const open = row.querySelector('form.edit');
    if (open) { open.querySelector('input, select')?.focus(); return; }
    const note = row.querySelector('.note');
    note.textContent = t('loading');
    let variable;
    try {
      variable = await getJson('/api/variable', { name });
    } catch (error) {
      note.textContent = error.message;
      return;
    }
    note.textContent = '';
    const form = this.form(row, variable);
    row.append(form);
    row.classList.add('editing');
    form.querySelector('input, select').focus();
  }

  form(row, v) {
    const id = uid('edit');
    const errorId = `${id}-error`;
    const field = control(id, v);
    const form = h('form', { class: 'edit', novalidate: true, dataset: { edit: v.name } },
      field.label ? h('label', { for: id, class: 'sr-only' }, v.label) : null,
      field.element,
      v.unit ? h('span', { class: 'unit' }, v.unit) : null,
      hintOf(v),
      h('button', { type: 'submit' }, t('save')),
      h('button', { type: 'button', onclick: () => this.close(row) }, t('cancel')),
      h('span', { class: 'error', id: errorId, role: 'alert' }));
    for (const el of form.querySelectorAll('input, select')) el.setAttribute('aria-describedby', errorId);
    form.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') { e.preventDefault(); this.close(row); }
    });
    form.addEventListener('submit', (e) => { e.preventDefault(); this.submit(row, form, v, field); });
    return form;
  }

  close(row) {
    row.querySelector('form.edit')?.remove();
    row.classList.remove('editing');
    row.querySelector('button.value')?.focus();
  }

  async submit(row, form, v, field) {
    const error = form.querySelector('.error');
    const problem = field.problem();
    error.textContent = problem;
    form.classList.toggle('invalid', Boolean(problem));
    if (problem) { field.element.focus?.(); return; }
    setBusy(form, true);
    try {
      const doc = await postJson('/api/write', { assignments: [{ name: v.name, value: field.text() }] });
      this.written(row, doc);
    } catch (e) {
      error.textContent = e instanceof ApiError && e.doc.variable && e.doc.variable !== v.name
        ? `${e.doc.variable}: ${e.message}` : e.message;
      form.classList.add('invalid');
      setBusy(form, false);
      performance.mark('edit-shown', { detail: { variable: v.name, ok: false } });
    }
  }

  written(row, doc) {
    const values = [];
    const texts = [];
    for (const w of doc.writes || []) {
      if (w.after) values.push(w.after);
      for (const r of w.refreshed || []) if (r && typeof r === 'object' && r.name) values.push(r);
      texts.push(w.responseText);
      row.dataset.warning = w.warning ? '1' : '0';
    }
    this.hooks.onValues(values);
    this.close(row);
    row.querySelector('.note').textContent = texts.filter(Boolean).join('; ');
    performance.mark('edit-shown', { detail: { variable: row.dataset.var, ok: true } });
  }
}

function setBusy(form, busy) {
  form.setAttribute('aria-busy', busy ? 'true' : 'false');
  for (const b of form.querySelectorAll('button')) b.disabled = busy;
}

function hintOf(v) {
  if (NUMERIC.has(v.kind) && v.ranges && v.ranges.length) return h('span', { class: 'hint' }, t('range', rangesText(v.ranges)));
  if (v.kind === 'text' && v.size) return h('span', { class: 'hint' }, t('maxChars', v.size));
  return null;
}

// The control of a variable's kind: its element, whether a <label for> names it, the text
// to send as ddhost write takes it, and what is wrong with the entry ("" when nothing).
function control(id, v) {
  if (NUMERIC.has(v.kind)) return numberControl(id, v);
  if (v.kind === 'enum') return enumControl(id, v);
  if (v.kind === 'bitenum') return bitsControl(id, v);
  if (v.kind === 'date') return dateControl(id, v);
  return textControl(id, v);
}

function rawValue(v) {
  return v.value && typeof v.value === 'object' ? v.value.value : v.value;
}

function numberControl(id, v) {
  const element = numberInput(id, v.kind, v.ranges, rawValue(v));
  return { element, label: true, text: () => element.value.trim(),
    problem: () => numberProblem(element.value, v.kind, v.ranges) };
}

function enumControl(id, v) {
  const current = rawValue(v);
  const element = h('select', { id },
    (v.options || []).map((o) => h('option', { value: String(o.value), selected: o.value === current, title: o.help || null }, o.text)));
  return { element, label: true, text: () => element.value, problem: () => '' };
}

function bitsControl(id, v) {
  const current = Number(rawValue(v)) || 0;
  const boxes = (v.bits || []).map((b) => {
    const boxId = uid('bit');
    return h('span', { class: 'bit' },
      h('input', { type: 'checkbox', id: boxId, value: String(b.value), checked: (current & b.value) !== 0 }),
      h('label', { for: boxId, title: b.help || null }, b.text));
  });
  const element = h('fieldset', { id, class: 'bits' }, h('legend', { class: 'sr-only' }, v.label), boxes);
  const text = () => String([...element.querySelectorAll('input:checked')].reduce((sum, b) => sum | Number(b.value), 0));
  return { element, label: false, text, problem: () => '' };
}

function dateControl(id, v) {
  const current = rawValue(v);
  const element = h('input', { id, type: 'date', value: typeof current === 'string' ? current : '' });
  return { element, label: true, text: () => element.value, problem: () => (element.value ? '' : t('notDate')) };
}

function textControl(id, v) {
  const current = rawValue(v);
  const element = h('input', { id, type: 'text', maxlength: v.size ? String(v.size) : null,
    value: current === null || current === undefined ? '' : String(current) });
  const problem = () => (v.size && element.value.length > v.size ? t('tooLong', v.size) : '');
  // A text that starts and ends with a double quote goes in quotes, so it stays as typed.
  const text = () => (/^".*"$/s.test(element.value) ? `"${element.value}"` : element.value);
  return { element, label: true, text, problem };
}

// The menu tree: submenus as <details> (loaded when first opened), variables as rows with
// their values, methods with a Run button. Rows carry data-var / data-menu / data-method.

import { getJson } from './api.js';
import { h, fill, uid, valueText } from './dom.js';
import { t } from './i18n.js';

const LAZY_DEPTH = 1;

export class MenuView {
  // hooks: onEdit(row, name), onRun(name, label), onShownChange(), onError(error)
  constructor(container, hooks) {
    this.container = container;
    this.hooks = hooks;
    this.source = 'device';
    this.known = new Map(); // variable name -> last shown value (device only)
  }

  // Renders a ddhost-menu/1 (source "device") or ddhost-dataset-show/1 ("dataset") tree.
  render(menuNode, source) {
    this.source = source;
    const tree = h('ul', { class: 'tree', role: 'list' }, (menuNode.items || []).map((n) => this.node(n, 1)));
    fill(this.container, tree);
    this.hooks.onShownChange();
  }

  node(n, level) {
    if (n.kind === 'menu') return this.menuNode(n, level);
    if (n.kind === 'method') return this.methodNode(n);
    return this.variableNode(n);
  }

  menuNode(n, level) {
    const list = h('ul', { role: 'list' });
    const details = h('details', { open: level === 1 && n.items !== null },
      h('summary', {}, h('span', { class: 'menu-label' }, n.label)), helpOf(n), list);
    const item = h('li', { class: 'menu', dataset: { menu: n.name } }, details);
    if (n.items) list.append(...n.items.map((c) => this.node(c, level + 1)));
    else if (this.source === 'device') details.dataset.lazy = '1'; // a data set's tree comes whole
    details.addEventListener('toggle', () => this.toggled(details, n.name, list, level));
    return item;
  }

  async toggled(details, name, list, level) {
    if (details.open && details.dataset.lazy) {
      delete details.dataset.lazy;
      fill(list, h('li', { class: 'loading' }, t('loading')));
      try {
        const doc = await getJson('/api/menu', { name, depth: LAZY_DEPTH });
        fill(list, (doc.menu.items || []).map((c) => this.node(c, level + 1)));
      } catch (error) {
        details.dataset.lazy = '1';
        fill(list, h('li', { class: 'error', role: 'alert' }, error.message));
      }
    }
    this.hooks.onShownChange();
  }

  variableNode(n) {
    const labelId = uid('label');
    const onDevice = this.source === 'device';
    const writable = onDevice && !n.readOnly;
    const row = h('li', { class: 'var', dataset: { var: n.name, readonly: n.readOnly ? '1' : '0' } },
      h('span', { class: 'label', id: labelId }, n.label), helpOf(n));
    row.append(writable ? this.valueButton(row, n, labelId) : valueReadOnly(labelId));
    if (n.readOnly) row.append(h('span', { class: 'mark' }, t('readOnly')));
    row.append(h('span', { class: 'note', role: 'status' }));
    this.showValue(row, n.value);
    if (onDevice && n.value) this.known.set(n.name, n.value);
    return row;
  }

  valueButton(row, n, labelId) {
    const id = uid('value');
    return h('button', {
      type: 'button', class: 'value', id, 'aria-labelledby': `${labelId} ${id}`,
      onclick: () => this.hooks.onEdit(row, n.name),
    });
  }

  methodNode(n) {
    const onDevice = this.source === 'device';
    return h('li', { class: 'method', dataset: { methodRow: n.name } },
      h('span', { class: 'label' }, n.label), helpOf(n),
      onDevice
        ? h('button', { type: 'button', class: 'run', dataset: { method: n.name },
          'aria-label': t('runMethod', n.label), onclick: () => this.hooks.onRun(n.name, n.label) }, t('run'))
        : h('span', { class: 'mark' }, t('onDeviceOnly')));
  }

  showValue(row, shown) {
    const el = row.querySelector('.value');
    let text = valueText(shown, t('none'));
    if (this.source === 'dataset' && shown && shown.inDataset === false) text = t('notInDataset');
    el.textContent = text;
    row.dataset.state = (shown && shown.state) || '';
  }

  // Takes shown values ({name, display, ...}) read from the device into every row showing them.
  applyValues(values) {
    for (const v of values) {
      this.known.set(v.name, v);
      if (this.source !== 'device') continue;
      for (const row of this.container.querySelectorAll(`[data-var="${CSS.escape(v.name)}"]`)) this.showValue(row, v);
    }
  }

  // The variables in rows the user can see now (every enclosing submenu open).
  shownVariables() {
    if (this.source !== 'device') return [];
    const names = new Set();
    for (const row of this.container.querySelectorAll('li.var')) {
      if (!row.parentElement.closest('details:not([open])')) names.add(row.dataset.var);
    }
    return [...names];
  }
}

function valueReadOnly(labelId) {
  return h('span', { class: 'value', role: 'textbox', 'aria-readonly': 'true', 'aria-labelledby': labelId });
}

// A help text as a disclosure beside the label; nothing when the item has none.
function helpOf(n) {
  if (!n.help) return null;
  return h('details', { class: 'help' },
    h('summary', { 'aria-label': t('helpFor', n.label), title: t('helpFor', n.label) }, '?'),
    h('p', {}, n.help));
}

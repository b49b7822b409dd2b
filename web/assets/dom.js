// Small helpers to build elements without innerHTML: text always goes in as text.

// h('button', {class: 'x', onclick: f, 'aria-label': 'y'}, child...). Props starting with
// "on" are listeners; `dataset` and `style` take objects; null/false props are left out.
export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (key.startsWith('on')) el.addEventListener(key.slice(2), value);
    else if (key === 'dataset') Object.assign(el.dataset, value);
    else if (key === 'style') Object.assign(el.style, value);
    else if (key in el && typeof value !== 'string') el[key] = value;
    else el.setAttribute(key, value === true ? '' : value);
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children.flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

// Replaces the element's children.
export function fill(el, ...children) {
  el.replaceChildren();
  append(el, children);
  return el;
}

let counter = 0;
// An id unique in the page, for <label for> and aria-labelledby.
export function uid(prefix = 'id') {
  counter += 1;
  return `${prefix}-${counter}`;
}

// A value as people read it: the number as displayed, its unit, an enumeration's text in
// brackets ("8 (mbar)", "1000.0000 mbar"); "(none)" when there is nothing.
export function valueText(shown, none = '(none)') {
  if (!shown) return none;
  const display = shown.display || '';
  const text = shown.text || '';
  if (!display && !text) return none;
  let s = display || text;
  if (shown.unit) s += ` ${shown.unit}`;
  if (display && text) s += ` (${text})`;
  return s;
}

// Starts a download of `text` as a file made in the page.
export function saveText(filename, text, type) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = h('a', { href: url, download: filename, hidden: true });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

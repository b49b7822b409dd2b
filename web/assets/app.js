// The web view's page: wires the panels to the API and the event stream.
//
// Start: the event stream opens while /api/device and the root menu load in parallel; the
// menu is rendered once both are there (mark "menu-painted"). Values shown are announced with
// /api/view and come back as `values` events (mark "values-applied", one per variable).

import { getJson, openEvents, postJson, setLanguage, language } from './api.js';
import { h, fill } from './dom.js';
import { LANGUAGES, applyTexts, missingTexts, setTextLanguage, t } from './i18n.js';
import { MenuView } from './menu.js';
import { Editor } from './editor.js';
import { MethodView } from './methods.js';
import { TrendView } from './trend.js';
import { StatusView } from './status.js';
import { DatasetView } from './datasets.js';

const $ = (selector) => document.querySelector(selector);
const ONLINE_ROOT = 'root_menu';
const ROOT_DEPTH = 2;
const MAX_VALUE_MARKS = 5000;

const page = {
  device: null,
  dataset: null, // {doc, name} while a data set's offline tree is shown
  viewTimer: 0,
  lastView: '',
};

let valueMarks = 0;
let messageTimer = 0;

function say(text) {
  const el = $('#message');
  el.textContent = text;
  clearTimeout(messageTimer);
  messageTimer = setTimeout(() => { el.textContent = ''; }, 8000);
}

const editor = new Editor({ onValues: (values) => applyValues(values, false) });
const menu = new MenuView($('#menu'), {
  onEdit: (row, name) => editor.open(row, name),
  onRun: (name) => methods.start(name),
  onShownChange: () => scheduleView(),
});
const methods = new MethodView($('#dialog-layer'), [$('#device-header'), $('main')], say);
const trend = new TrendView($('#trend'));
const status = new StatusView($('#status-glance'), $('#status-text'), $('#status-bits'));
const datasets = new DatasetView($('#dataset-panel'), (doc, name) => showDataset(doc, name));

function applyValues(values, fromEvent) {
  menu.applyValues(values);
  if (!fromEvent) return;
  for (const v of values) performance.mark('values-applied', { detail: { variable: v.name } });
  valueMarks += values.length;
  if (valueMarks > MAX_VALUE_MARKS) {
    performance.clearMarks('values-applied');
    valueMarks = 0;
  }
}

// Tells the server which variables this page shows (menu rows in open submenus + trend).
function scheduleView() {
  clearTimeout(page.viewTimer);
  page.viewTimer = setTimeout(sendView, 100);
}

async function sendView(force = false) {
  const names = [...new Set([...menu.shownVariables(), ...(page.device ? page.device.trend : [])])];
  const key = names.join('\n');
  if (key === page.lastView && !force) return;
  page.lastView = key;
  try {
    await postJson('/api/view', { variables: names });
  } catch (error) {
    page.lastView = '';
    say(error.message);
  }
}

function showIdentity(device) {
  const fields = new Map(((device.identify && device.identify.fields) || []).map((f) => [f.name, f]));
  const model = fields.get('device_type');
  const tag = fields.get('tag');
  fill($('#device-name'), [model && (model.text || model.display), tag && tag.display].filter(Boolean).join(' — ') || device.device);
  const shown = ['tag', 'device_id', 'universal_revision', 'transmitter_revision', 'software_revision', 'hardware_revision'];
  fill($('#identity-fields'), shown.filter((name) => fields.has(name)).map((name) => {
    const f = fields.get(name);
    return h('div', { dataset: { field: name } }, h('dt', {}, f.label), h('dd', {}, f.display || f.text || ''));
  }));
  $('#sim-mark').hidden = !device.simulator;
  $('#mismatch').hidden = !device.mismatch;
  $('#mismatch').textContent = device.mismatch || '';
  showBusy(device.busy);
}

function showBusy(busy) {
  $('#busy').hidden = !busy;
  $('#busy').textContent = busy ? t('busy', busy) : '';
}

// The trend's variables with their labels and units, in the page's language.
async function showTrend(device) {
  const names = device.trend || [];
  $('#trend-empty').hidden = names.length > 0;
  $('#trend').hidden = names.length === 0;
  for (const b of document.querySelectorAll('#trend-panel button')) b.disabled = names.length === 0;
  const labels = await Promise.all(names.map(async (name) => {
    try {
      const v = await getJson('/api/variable', { name });
      return v.unit ? `${v.label} [${v.unit}]` : v.label;
    } catch {
      return name;
    }
  }));
  trend.setVariables(names, labels);
}

function showDataset(doc, name) {
  page.dataset = { doc, name };
  $('#offline-bar').hidden = false;
  $('#offline-name').textContent = t('showingFile', name);
  menu.render(doc.menu, 'dataset');
  $('#menu-panel').dataset.source = 'dataset';
}

async function backToDevice() {
  page.dataset = null;
  $('#offline-bar').hidden = true;
  $('#menu-panel').dataset.source = 'device';
  await loadMenu();
}

async function loadMenu() {
  const root = (page.device && page.device.roots && page.device.roots.online) || ONLINE_ROOT;
  const doc = await getJson('/api/menu', { name: root, depth: ROOT_DEPTH });
  menu.render(doc.menu, 'device');
}

// First paint: device and menu fetched in parallel, rendered together.
async function load() {
  $('#menu').setAttribute('aria-busy', 'true');
  try {
    const [device, menuDoc] = await Promise.all([
      getJson('/api/device'),
      getJson('/api/menu', { name: ONLINE_ROOT, depth: ROOT_DEPTH }),
    ]);
    page.device = device;
    if (!language()) useLanguage(device.language, false);
    showIdentity(device);
    menu.render(menuDoc.menu, 'device');
    $('#menu-panel').dataset.source = 'device';
    $('#menu').setAttribute('aria-busy', 'false');
    performance.mark('menu-painted');
    showTrend(device);
    status.show(device.status);
    sendView(true);
  } catch (error) {
    fill($('#menu'), h('p', { class: 'error', role: 'alert' }, error.message));
  }
}

async function refreshStatus() {
  try {
    status.show(await getJson('/api/status'));
  } catch (error) {
    say(error.message);
  }
}

function useLanguage(code, reload) {
  setLanguage(code);
  setTextLanguage(code);
  applyTexts();
  $('#lang').value = code;
  datasets.updateLinks();
  trend.setPaused(trend.paused);
  $('#trend-pause').textContent = t(trend.paused ? 'resume' : 'pause');
  const url = new URL(location.href);
  url.searchParams.set('lang', code);
  history.replaceState(null, '', url);
  if (reload) reloadTexts();
}

// Everything the server words in the page's language, asked again.
async function reloadTexts() {
  try {
    page.device = await getJson('/api/device');
    showIdentity(page.device);
    if (page.dataset) await datasets.guard(() => datasets.show());
    else await loadMenu();
    showTrend(page.device);
    status.show(page.device.status);
    methods.refresh();
  } catch (error) {
    say(error.message);
  }
}

function wire() {
  fill($('#lang'), LANGUAGES.map((l) => h('option', { value: l.code, lang: l.html }, l.name)));
  $('#lang').addEventListener('change', (e) => useLanguage(e.target.value, true));
  $('#back-to-device').addEventListener('click', () => backToDevice());
  $('#status-refresh').addEventListener('click', () => refreshStatus());
  $('#trend-pause').addEventListener('click', () => {
    trend.setPaused(!trend.paused);
    $('#trend-pause').setAttribute('aria-pressed', String(trend.paused));
    $('#trend-pause').textContent = t(trend.paused ? 'resume' : 'pause');
  });
  $('#trend-csv').addEventListener('click', () => trend.exportCsv());
}

function start() {
  const missing = missingTexts();
  if (missing.length) console.error(`texts without every language: ${missing.join(', ')}`);
  const asked = new URLSearchParams(location.search).get('lang');
  const known = LANGUAGES.some((l) => l.code === asked);
  wire();
  if (known) useLanguage(asked, false);
  else applyTexts();
  openEvents({
    hello: () => { page.lastView = ''; sendView(true); methods.refresh(); },
    values: (e) => { applyValues(e.values || [], true); trend.add(e.time, e.values || []); },
    status: (doc) => status.show(doc),
    method: (doc) => methods.event(doc),
    device: (e) => showBusy(e.busy),
  }, (connected) => { $('#connection').hidden = connected; });
  load();
}

start();

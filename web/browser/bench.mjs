// Speed of the web view against the same operation on ddhost's command line, measured in the
// same run against `ddhost serve --device sim`:
//   - the menu view's first meaningful paint (mark 'menu-painted' from navigation start)
//     beside `ddhost menu --device sim`;
//   - an edit from the click on Save to the answer shown (mark 'edit-shown') beside
//     `ddhost write pressure_damping=V --device sim`;
//   - a change made through the API by another request until the page applied it (mark
//     'values-applied' naming the variable) beside `ddhost read pressure_damping --device sim`.
// Each is repeated --runs times (default 10); the median and the 90th percentile are shown.
//
// Usage: DDHOST=... node web/browser/bench.mjs [--runs N] [--json | --markdown]
// --json prints {"rows": [...]} for scripts/bench. Exit code 0 when every goal is met, 1 when
// one is missed.
import { performance } from 'node:perf_hooks';
import { Stack, runDdhost } from './harness.mjs';
import { editVariable, menuRow, waitForMark } from './page.mjs';

const args = process.argv.slice(2);
const runs = Number(args[args.indexOf('--runs') + 1] || 0) || 10;
const VARIABLE = 'pressure_damping';

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * p;
  const low = Math.floor(at);
  return sorted[low] + (sorted[Math.min(low + 1, sorted.length - 1)] - sorted[low]) * (at - low);
}

// Wall time of one ddhost command line, in ms; fails when it fails.
async function timedDdhost(argv, cwd) {
  const t0 = performance.now();
  const r = await runDdhost(argv, cwd);
  const ms = performance.now() - t0;
  if (r.code !== 0) throw new Error(`ddhost ${argv.join(' ')}: exit ${r.code}: ${r.stderr}`);
  return ms;
}

async function repeat(n, once) {
  const times = [];
  for (let i = 0; i < n; ++i) times.push(await once(i));
  return times;
}

// First meaningful paint: a fresh tab loads the page (the cookie is set), until its mark.
async function menuPaint(stack) {
  const page = await stack.newPage();
  await page.goto(stack.origin + '/');
  const ms = await waitForMark(page, 'menu-painted');
  await page.close();
  return ms;
}

// One edit of the damping in the form: from the click on Save to the answer shown.
async function editOnce(page, value) {
  await page.evaluate(() => performance.clearMarks('edit-shown'));
  const clicked = await editVariable(page, VARIABLE, String(value));
  const shown = await waitForMark(page, 'edit-shown');
  return shown - clicked;
}

// A change by another request (a write through the API, not the page's own code) until the
// page applied it from its event stream.
async function updateOnce(page, value) {
  return page.evaluate(
    async ({ name, value }) => {
      const t0 = performance.now();
      const answer = fetch('/api/write', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ assignments: [{ name, value }] }),
      });
      const applied = () =>
        performance
          .getEntriesByName('values-applied')
          .find((m) => m.startTime >= t0 && JSON.stringify(m.detail ?? '').includes(name));
      const deadline = t0 + 10000;
      while (!applied()) {
        if (performance.now() > deadline) throw new Error(`no values-applied for ${name} within 10 s`);
        await new Promise((resolve) => setTimeout(resolve, 1));
      }
      if (!(await answer).ok) throw new Error(`the write of ${name} failed`);
      return applied().startTime - t0;
    },
    { name: VARIABLE, value: String(value) },
  );
}

function row(figure, measured, baseline, baselineName, goalMs) {
  return {
    figure,
    median_ms: percentile(measured, 0.5),
    p90_ms: percentile(measured, 0.9),
    baseline: baselineName,
    baseline_median_ms: percentile(baseline, 0.5),
    baseline_p90_ms: percentile(baseline, 0.9),
    goal_ms: goalMs,
    met: percentile(measured, 0.5) < goalMs,
    runs: measured.length,
  };
}

async function measure() {
  const stack = await Stack.start({ device: 'sim', prefix: 'gnx-bench-' });
  try {
    const cli = (argv) => timedDdhost([...argv, '--device', 'sim'], stack.dir);
    const page = await stack.openPage();
    await waitForMark(page, 'menu-painted');
    await menuPaint(stack);  // a first load warms the browser's cache of the assets
    const paint = await repeat(runs, () => menuPaint(stack));
    const menuCli = await repeat(runs, () => cli(['menu']));

    await menuRow(page, VARIABLE);
    const edit = await repeat(runs, (i) => editOnce(page, 1 + (i % 5)));
    const writeCli = await repeat(runs, (i) => cli(['write', `${VARIABLE}=${1 + (i % 5)}`]));

    const update = await repeat(runs, (i) => updateOnce(page, 6 + (i % 5)));
    const readCli = await repeat(runs, () => cli(['read', VARIABLE]));
    return [
      row('web: menu view, first meaningful paint', paint, menuCli, 'ddhost menu', 300),
      row('web: edit, click to answer shown', edit, writeCli, `ddhost write ${VARIABLE}=V`, 50),
      row('web: a device change to the page (event stream)', update, readCli, `ddhost read ${VARIABLE}`, 100),
    ];
  } finally {
    await stack.close();
  }
}

function print(rows, markdown) {
  const ms = (v) => `${v.toFixed(1)} ms`;
  const header = ['figure', 'median', 'p90', 'baseline', 'baseline median', 'baseline p90', 'goal', 'met'];
  const cells = rows.map((r) => [
    r.figure,
    ms(r.median_ms),
    ms(r.p90_ms),
    r.baseline,
    ms(r.baseline_median_ms),
    ms(r.baseline_p90_ms),
    `< ${r.goal_ms} ms`,
    r.met ? 'yes' : 'NO',
  ]);
  if (markdown) {
    console.log(`| ${header.join(' | ')} |`);
    console.log(`|${'---|'.repeat(header.length)}`);
    for (const c of cells) console.log(`| ${c.join(' | ')} |`);
    return;
  }
  const widths = header.map((h, i) => Math.max(h.length, ...cells.map((c) => c[i].length)));
  for (const c of [header, ...cells]) console.log(c.map((x, i) => x.padEnd(widths[i])).join('  ').trimEnd());
}

const rows = await measure();
if (args.includes('--json')) console.log(JSON.stringify({ runs, rows }, null, 2));
else print(rows, args.includes('--markdown'));
process.exitCode = rows.every((r) => r.met) ? 0 : 1;

// Methods in the page: automatic_4mA through its dialogs (the device takes the applied
// pressure as its 4 mA value), another tab that sees the run read-only and can start none,
// sim_current switched on and aborted (the device's simulation off again), and a run whose
// tab closes, aborted by the server.
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import { Stack, eventually } from './harness.mjs';
import { runButton, startMethodFromPage, waitForMark } from './page.mjs';

// The applied pressure stays between 150 and 350 mbar.
const PRESSURE = { offset: 250, amplitude: 100, period: 10 };
let stack;

before(async () => {
  stack = await Stack.start({ scenario: { pressure: { sine: PRESSURE } } });
});
after(async () => {
  await stack?.close();
});

async function current() {
  const r = await stack.api('/api/methods/current');
  assert.equal(r.status, 200, r.body);
  return r.json;
}

// The tabs a test opened; closed after it, pass or fail (a run whose tab closes is aborted).
let tabs = [];
beforeEach(async () => {
  await eventually('no method running', async () => ['ended', undefined].includes((await current()).state));
});
afterEach(async () => {
  for (const tab of tabs) await tab.close();
  tabs = [];
});

async function openTab() {
  const page = await stack.openPage();
  tabs.push(page);
  await waitForMark(page, 'menu-painted');
  return page;
}

// Waits until the dialog shows `kind` ('select', 'edit', ...) of a run in state 'dialog'.
async function dialogOfKind(page, kind) {
  const dialog = page.getByRole('dialog');
  await eventually(`a ${kind} dialog`, async () => {
    const state = await dialog.getAttribute('data-state');
    return state === 'dialog' && (await dialog.getAttribute('data-kind')) === kind;
  });
  return dialog;
}

async function endedDialog(page) {
  const dialog = page.getByRole('dialog');
  await eventually('the run ended', async () => (await dialog.getAttribute('data-state')) === 'ended');
  return dialog;
}

describe('a method in the page', () => {
  it('automatic_4mA runs through its dialogs and sets the 4 mA value on the device', async () => {
    const owner = await openTab();
    await runButton(owner, 'automatic_4mA');
    const before = (await stack.deviceValue('lower_range_value')).value;
    await owner.getByRole('button', { name: 'Run 4 mA VALUE AUTOM.', exact: true }).click();

    let dialog = await dialogOfKind(owner, 'select');
    assert.equal(await dialog.getAttribute('aria-modal'), 'true');
    assert.match(await dialog.getByRole('heading').textContent(), /4 mA VALUE AUTOM\./);
    assert.match(await dialog.textContent(), /Current applied process value/);
    // The focus went into the dialog; the page behind it takes no input.
    assert.ok(await dialog.evaluate((d) => d.contains(document.activeElement)));
    assert.ok(await owner.locator('main').evaluate((m) => m.inert));
    await owner.screenshot({ path: stack.screenshotPath('method-dialog.png') });

    // Another tab sees the run, read-only, and can start no other.
    const other = await openTab();
    const seen = await dialogOfKind(other, 'select');
    assert.equal(await seen.getAttribute('data-readonly'), '1');
    assert.equal(await seen.getByRole('button', { name: 'OK' }).count(), 0);
    assert.ok(await seen.getByRole('radio', { name: 'Read new value' }).isDisabled());
    const { run: number } = await current();
    const refused = await other.evaluate(async (doc) => {
      const api = await import('/assets/api.js');
      const out = {};
      for (const [path, body] of [['/api/methods/answer', { ...doc, select: 0 }], ['/api/methods/start', { method: 'automatic_20mA' }]]) {
        try {
          await api.postJson(path, body);
          out[path] = 200;
        } catch (e) {
          out[path] = e.status;
        }
      }
      return out;
    }, { run: number, dialog: (await current()).dialog.id });
    assert.deepEqual(refused, { '/api/methods/answer': 403, '/api/methods/start': 409 });
    assert.equal((await current()).run, number);

    // Read anew: the same question again, a new dialog.
    const firstId = (await current()).dialog.id;
    await dialog.getByRole('radio', { name: 'Read new value' }).check();
    await dialog.getByRole('button', { name: 'OK' }).click();
    await eventually('a new dialog', async () => (await current()).dialog?.id > firstId);
    dialog = await dialogOfKind(owner, 'select');
    // Take the applied pressure as the 4 mA value: the device has it, the method asks again.
    const secondId = (await current()).dialog.id;
    await dialog.getByRole('radio', { name: 'Set as 4 mA value' }).check();
    await dialog.getByRole('button', { name: 'OK' }).click();
    await eventually('the question again', async () => (await current()).dialog?.id > secondId);
    const lower = (await stack.deviceValue('lower_range_value')).value;
    assert.notEqual(lower, before);
    assert.ok(lower >= PRESSURE.offset - PRESSURE.amplitude - 1 && lower <= PRESSURE.offset + PRESSURE.amplitude + 1, String(lower));

    // The method loops until aborted: the owner sees how it ended, the other tab no run.
    await dialogOfKind(owner, 'select');
    await owner.getByRole('dialog').getByRole('button', { name: 'Abort' }).click();
    const ended = await endedDialog(owner);
    assert.match(await ended.getByRole('status').textContent(), /abort/i);
    await other.getByRole('dialog').waitFor({ state: 'hidden' });
    const doc = await current();
    assert.equal(doc.outcome.aborted, true);
    await owner.getByRole('button', { name: 'Close' }).click();
    assert.ok(await owner.getByRole('dialog').isHidden());
    assert.equal((await stack.deviceValue('lower_range_value')).value, lower, 'a value the device took stays');
  });

  it('sim_current simulates the loop current until aborted, then the device is live again', async () => {
    const owner = await openTab();
    await startMethodFromPage(owner, 'sim_current');
    const dialog = await dialogOfKind(owner, 'edit');
    await dialog.getByRole('spinbutton').fill('16.5');
    await dialog.getByRole('button', { name: 'OK' }).click();
    await eventually('simulation on, 16.5 mA', async () => {
      const [on, current] = await Promise.all([stack.deviceValue('switch_sim'), stack.deviceValue('output_current')]);
      return on.value === 1 && Math.abs(current.value - 16.5) < 1e-3;
    });
    await dialogOfKind(owner, 'edit');
    await dialog.getByRole('button', { name: 'Abort' }).click();
    const ended = await endedDialog(owner);
    assert.match(await ended.getByRole('status').textContent(), /abort/i);
    const { outcome } = await current();
    assert.equal(outcome.aborted, true, JSON.stringify(outcome));
    assert.equal((await stack.deviceValue('switch_sim')).value, 0);
    assert.ok(Math.abs((await stack.deviceValue('output_current')).value - 16.5) > 1e-3, 'the loop current is live');
    const status = await stack.ddhost(['status', '--json']);
    assert.equal(status.json.deviceStatus & 0x08, 0, 'the loop current is no longer fixed');
  });

  it('a run whose tab closes is aborted, and the simulation goes off', async () => {
    const owner = await openTab();
    await startMethodFromPage(owner, 'sim_current');
    const dialog = await dialogOfKind(owner, 'edit');
    await dialog.getByRole('spinbutton').fill('8');
    await dialog.getByRole('button', { name: 'OK' }).click();
    await eventually('simulation on', async () => (await stack.deviceValue('switch_sim')).value === 1);
    await dialogOfKind(owner, 'edit');
    await owner.close();
    await eventually('the run aborted', async () => (await current()).outcome?.aborted === true, 15000);
    assert.equal((await stack.deviceValue('switch_sim')).value, 0);
  });
});

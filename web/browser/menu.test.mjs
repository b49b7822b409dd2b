// The menu view as a technician uses it: opened from the printed address, browsed, a setting
// changed with the mouse and with the keyboard alone, a value refused in the page, values and
// the trend kept live, the language switched. What the device has is checked beside what the
// page shows: through the API and through `ddhost read` against the same ddsim.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { Stack, eventually } from './harness.mjs';
import { editVariable, menuRow, shownValue, variableRow, waitForMark } from './page.mjs';

const DAMPING = 'pressure_damping';
let stack;
let page;

before(async () => {
  // A pressure that moves, so that values and the trend change on their own.
  stack = await Stack.start({ scenario: { pressure: { sine: { offset: 250, amplitude: 100, period: 10 } } } });
  page = await stack.openPage();
  await waitForMark(page, 'menu-painted');
});
after(async () => {
  await stack?.close();
});

async function dampingOnDevice() {
  return (await stack.deviceValue(DAMPING)).value;
}

async function dampingThroughApi() {
  const r = await stack.api('/api/read', { body: { variables: [DAMPING] } });
  assert.equal(r.status, 200, r.body);
  return r.json.values[0].value;
}

describe('the menu view', () => {
  it('opens from the printed address and shows the device and its menu', async () => {
    assert.equal(new URL(page.url()).searchParams.get('token'), null, 'the token is gone from the address');
    await page.getByRole('heading', { level: 1, name: /VANTORIS/ }).waitFor();
    const root = page.locator('#menu [data-menu="matrix_parameters"] > details > summary');
    assert.equal((await root.textContent()).trim(), 'MATRIX PARAMETERS');

    await menuRow(page, DAMPING);
    const onDevice = await stack.deviceValue(DAMPING);
    assert.equal(await shownValue(page, DAMPING), `${onDevice.display} ${onDevice.unit}`);
    // A read-only value is marked and offers no form.
    const measured = variableRow(page, 'measured_parameter');
    assert.equal(await measured.getAttribute('data-readonly'), '1');
    assert.equal(await measured.locator('button').count(), 0);
  });

  it('changes the damping in the form, and the device has it', async () => {
    const before = await dampingOnDevice();
    const value = before === 4.5 ? 5.5 : 4.5;
    await editVariable(page, DAMPING, String(value));
    await waitForMark(page, 'edit-shown');
    const row = variableRow(page, DAMPING);
    await eventually('the written value shown', async () => (await shownValue(page, DAMPING)) === `${value} s`);
    assert.equal(await row.locator('form.edit').count(), 0, 'the form closed');
    assert.notEqual((await row.getByRole('status').textContent()).trim(), '', 'the device answer is shown');
    assert.equal(await dampingThroughApi(), value);
    assert.equal(await dampingOnDevice(), value);
  });

  it('refuses a value out of its range beside the field, and the server refuses it too', async () => {
    const name = 'max_alarm_current';
    const before = (await stack.deviceValue(name)).value;
    const { json: variable } = await stack.api(`/api/variable?name=${name}`);
    assert.deepEqual(variable.ranges, [{ min: 21, max: 22.5 }]);
    const row = await menuRow(page, name);
    await row.locator('button.value').click();
    const form = row.locator('form.edit');
    for (const wrong of ['30', '20.9', '']) {
      await form.getByRole('spinbutton').fill(wrong);
      await form.getByRole('button', { name: 'Save' }).click();
      const error = (await form.getByRole('alert').textContent()).trim();
      assert.notEqual(error, '', `${wrong}: an error beside the field`);
    }
    await form.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await row.locator('form.edit').count(), 0);
    // A script that skips the page meets the same check: nothing is sent.
    const r = await stack.api('/api/write', { body: { assignments: [{ name, value: '30' }] } });
    assert.equal(r.status, 422, r.body);
    assert.equal(r.json.variable, name);
    assert.equal((await stack.deviceValue(name)).value, before);
  });

  it('is edited with the keyboard alone', async () => {
    const row = await menuRow(page, DAMPING);
    const valueButton = row.locator('button.value');
    await page.locator('body').click({ position: { x: 1, y: 1 } });
    // Tab from the top of the page until the damping's value has the focus.
    let reached = false;
    for (let i = 0; i < 150 && !reached; ++i) {
      await page.keyboard.press('Tab');
      reached = await valueButton.evaluate((el) => el === document.activeElement);
    }
    assert.ok(reached, 'the damping value is reached with Tab');

    await page.keyboard.press('Enter');
    const input = row.locator('form.edit').getByRole('spinbutton');
    await eventually('the entry has the focus', () => input.evaluate((el) => el === document.activeElement));
    await page.keyboard.press('Control+A');
    await page.keyboard.type('6.5');
    await page.keyboard.press('Enter');
    await eventually('the written value shown', async () => (await shownValue(page, DAMPING)) === '6.5 s');
    assert.equal(await dampingOnDevice(), 6.5);

    // Escape leaves the form without writing, the focus back on the value.
    await valueButton.focus();
    await page.keyboard.press('Enter');
    await eventually('the entry has the focus', () => input.evaluate((el) => el === document.activeElement));
    await page.keyboard.press('Control+A');
    await page.keyboard.type('9');
    await page.keyboard.press('Escape');
    assert.equal(await row.locator('form.edit').count(), 0);
    assert.ok(await valueButton.evaluate((el) => el === document.activeElement));
    assert.equal(await dampingOnDevice(), 6.5);
  });

  it('shows a change made elsewhere without a reload', async () => {
    await menuRow(page, DAMPING);
    const r = await stack.ddhost(['write', `${DAMPING}=7.5`]);
    assert.equal(r.code, 0, r.stderr);
    await eventually('the page shows the change', async () => (await shownValue(page, DAMPING)) === '7.5 s');
  });

  it('plots the trend live: points are added as time goes on', async () => {
    const exported = async () => {
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.getByRole('button', { name: 'Export CSV' }).click(),
      ]);
      const lines = readFileSync(await download.path(), 'utf8').trim().split('\n');
      return { header: lines[0].split(','), rows: lines.length - 1 };
    };
    const { json: device } = await stack.api('/api/device');
    assert.ok(device.trend.length > 0, 'the device names trend variables');
    const first = await eventually('a first point', async () => {
      const e = await exported();
      return e.rows > 0 && e;
    });
    assert.deepEqual(first.header, ['time', ...device.trend]);
    await eventually('more points', async () => (await exported()).rows >= first.rows + 4, 10000, 500);
    // The menu view with a few seconds of trend, as the documentation shows it.
    await menuRow(page, DAMPING);
    await page.screenshot({ path: stack.screenshotPath('menu.png') });
  });

  it('switches its language: the device texts come in German', async () => {
    await page.getByLabel('Language').selectOption('de');
    await eventually('German menu labels', async () => {
      const label = page.locator('#menu [data-menu="matrix_parameters"] > details > summary');
      return (await label.textContent()).trim() === 'MATRIX PARAMETER';
    });
    await page.getByRole('heading', { name: 'Menü' }).waitFor();
    const row = await menuRow(page, DAMPING);
    assert.equal((await row.locator('.label').textContent()).trim(), 'SETZE DAEMPFUNG');
    assert.equal(new URL(page.url()).searchParams.get('lang'), 'de');
    // The API answers in the language asked for, whatever the page shows.
    const { json } = await stack.api(`/api/variable?name=${DAMPING}&lang=de`);
    assert.equal(json.label, 'SETZE DAEMPFUNG');
    await page.getByLabel('Sprache').selectOption('en');
    await page.getByRole('heading', { name: 'Menu' }).waitFor();
  });
});

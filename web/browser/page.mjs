// What the browser tests and the bench know of the page: where a variable sits in the menu
// tree, how a submenu opens, how a value is edited, the performance marks. Everything else
// goes through accessible roles and names, as a user (or a screen reader) finds it.

const MARK_TIMEOUT_MS = 10000;

// The submenus (data-menu) to open, in order, to show a variable or method of the online tree.
const GROUP_SELECT = ['matrix_parameters', 'group_select'];
export const MENU_PATHS = {
  pressure_damping: [...GROUP_SELECT, 'CALIBRATION'],
  automatic_4mA: [...GROUP_SELECT, 'CALIBRATION'],
  switch_sim: [...GROUP_SELECT, 'ADDITIONAL_FUNCTION'],
  max_alarm_current: [...GROUP_SELECT, 'MEN_SERVICE'],
};

export function menuItem(page, name) {
  return page.locator(`#menu [data-menu="${name}"]`).first();
}

export function variableRow(page, name) {
  return page.locator(`#menu [data-var="${name}"]`).first();
}

// Opens the submenu `name` (a <details> whose summary is clicked) unless it is open.
export async function openMenu(page, name) {
  const details = menuItem(page, name).locator(':scope > details');
  if ((await details.getAttribute('open')) === null) await details.locator(':scope > summary').click();
  await page.waitForFunction(
    (n) => document.querySelector(`[data-menu="${n}"] > details[open] > ul > li:not(.loading)`),
    name,
    { timeout: MARK_TIMEOUT_MS },
  );
}

// Opens the submenus down to the variable `name` (MENU_PATHS); its row.
export async function menuRow(page, name) {
  for (const menu of MENU_PATHS[name]) await openMenu(page, menu);
  const row = variableRow(page, name);
  await row.waitFor();
  return row;
}

// Opens the submenus down to the method `name` (MENU_PATHS); its Run button.
export async function runButton(page, name) {
  for (const menu of MENU_PATHS[name]) await openMenu(page, menu);
  const button = page.locator(`#menu [data-method="${name}"]`).first();
  await button.waitFor();
  return button;
}

// The shown value of a variable's row ("2.5 s").
export async function shownValue(page, name) {
  return (await variableRow(page, name).locator('.value').textContent()).trim();
}

// Notes the page-clock time of every click (capture phase, before the page's own handlers).
export async function trackClicks(page) {
  await page.evaluate(() => {
    if (window.gnxClicks) return;
    window.gnxClicks = [];
    document.addEventListener('click', () => window.gnxClicks.push(performance.now()), true);
  });
}

// Edits a variable in its inline form with the mouse: opens the form, types `value`, clicks
// Save. The page-clock time of the click on Save.
export async function editVariable(page, name, value) {
  const row = await menuRow(page, name);
  await row.locator('button.value').click();
  const form = row.locator('form.edit');
  await form.getByRole('spinbutton').fill(value);
  await trackClicks(page);
  await form.getByRole('button', { name: 'Save' }).click();
  return page.evaluate(() => window.gnxClicks.at(-1));
}

// The start time (page clock, from navigation start) of the newest mark `name` later than
// `after` whose detail names `variable` (when given); waits for it.
export async function waitForMark(page, name, { after = -1, variable } = {}) {
  const probe = ({ name, after, variable }) => {
    const marks = performance
      .getEntriesByName(name)
      .filter((m) => m.startTime > after && (!variable || m.detail?.variable === variable));
    return marks.length ? marks.at(-1).startTime : null;
  };
  const handle = await page.waitForFunction(probe, { name, after, variable }, { timeout: MARK_TIMEOUT_MS });
  return handle.jsonValue();
}

// The page's clock now.
export function pageNow(page) {
  return page.evaluate(() => performance.now());
}

// Starts a method through the page's own API module (same event stream, so this page owns
// the run), for methods no menu of the online tree offers.
export async function startMethodFromPage(page, method) {
  return page.evaluate(async (m) => {
    const api = await import('/assets/api.js');
    return api.postJson('/api/methods/start', { method: m });
  }, method);
}

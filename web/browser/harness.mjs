// What the browser tests and the browser bench share: a real ddsim on HART-IP, `ddhost serve`
// in front of it, Debian's chromium driven by playwright-core, all inside one temporary folder
// that goes with them. Every wait has a deadline; every process started here is ended in
// close(), and, should this process die first, by the kernel (parent-death signal).
import { spawn, execFile } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, mkdirSync, createWriteStream, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.GNX_CHROMIUM || '/usr/bin/chromium';
const SETPRIV = '/usr/bin/setpriv';
const START_TIMEOUT_MS = 15000;
const STOP_TIMEOUT_MS = 5000;

// The path of a program the build made, from the environment; a clear failure without it.
export function program(name) {
  const file = process.env[name];
  if (!file) throw new Error(`${name} is not set: run these tests through ctest, or set ${name} to the program`);
  if (!existsSync(file)) throw new Error(`${name}=${file} does not exist: build it first`);
  return path.resolve(file);  // the programs run in the test's own folder
}

// A started program: its first stdout line matched by `ready`, its stderr in `log`.
class Child {
  constructor(file, args, { log, cwd, env }) {
    // setpriv makes the kernel kill the program when this process ends, however it ends.
    const [cmd, argv] = existsSync(SETPRIV)
      ? [SETPRIV, ['--pdeathsig', 'KILL', '--', file, ...args]]
      : [file, args];
    this.name = path.basename(file);
    this.proc = spawn(cmd, argv, { cwd, env: env ?? process.env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.stdout = '';
    this.proc.stdout.setEncoding('utf8');
    this.proc.stdout.on('data', (d) => {
      this.stdout += d;
    });
    this.proc.stderr.pipe(createWriteStream(log));
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve(code ?? 128)));
    this.exitCode = null;
    this.exited.then((c) => {
      this.exitCode = c;
    });
  }

  // The first line of standard output matched by `pattern`: its match; fails when the
  // program ends first or nothing comes within the deadline.
  async waitFor(pattern, timeoutMs = START_TIMEOUT_MS) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const line = this.stdout.split('\n')[0];
      if (this.stdout.includes('\n')) {
        const m = line.match(pattern);
        if (!m) throw new Error(`${this.name} started with an unexpected line: ${line}`);
        return m;
      }
      if (this.exitCode !== null) throw new Error(`${this.name} ended (exit ${this.exitCode}) before it was ready`);
      if (Date.now() > deadline) throw new Error(`${this.name} was not ready within ${timeoutMs} ms`);
      await sleep(20);
    }
  }

  // SIGTERM, then SIGKILL after the deadline; its exit code.
  async stop() {
    if (this.exitCode !== null) return this.exitCode;
    this.proc.kill('SIGTERM');
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), STOP_TIMEOUT_MS);
    const code = await this.exited;
    clearTimeout(timer);
    return code;
  }
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` until it returns something truthy; that value, or a failure naming `what`
// with the last value seen.
export async function eventually(what, probe, timeoutMs = 10000, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeoutMs} ms (last: ${JSON.stringify(last)})`);
    await sleep(everyMs);
  }
}

// One HTTP request with every header as given (Host and Origin included): {status, headers,
// body, json}. `json` is the parsed body when it is JSON, else undefined.
export function request(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, timeout: 10000 }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => {
        text += d;
      });
      res.on('end', () => {
        let json;
        try {
          json = JSON.parse(text);
        } catch {
          json = undefined;
        }
        resolve({ status: res.statusCode, headers: res.headers, body: text, json });
      });
    });
    req.on('timeout', () => req.destroy(new Error(`${method} ${url}: no answer within 10 s`)));
    req.on('error', reject);
    if (body !== undefined) req.write(typeof body === 'string' ? body : JSON.stringify(body));
    req.end();
  });
}

// A stack: ddsim, ddhost serve on it, and (on demand) chromium; all in `dir`.
export class Stack {
  // `device`: "ddsim" for a real ddsim over HART-IP, or a device address for ddhost (e.g. "sim");
  // `scenario`: ddsim's scenario document (the applied pressure as a signal...).
  static async start({ device = 'ddsim', scenario, serveArgs = [], browser = true, prefix = 'gnx-browser-' } = {}) {
    const stack = new Stack(mkdtempSync(path.join(os.tmpdir(), prefix)));
    try {
      await stack.#startDevice(device, scenario);
      await stack.#startServe(serveArgs);
      if (browser) await stack.#launch();
    } catch (e) {
      await stack.close();
      throw e;
    }
    return stack;
  }

  constructor(dir) {
    this.dir = dir;
    this.children = [];
    this.browser = null;
  }

  async #startDevice(device, scenario) {
    if (device !== 'ddsim') {
      this.device = device;
      return;
    }
    const args = ['--hartip', '127.0.0.1:0'];
    if (scenario) {
      const file = path.join(this.dir, 'scenario.json');
      writeFileSync(file, JSON.stringify(scenario));
      args.push('--scenario', file);
    }
    const ddsim = this.#spawn(program('DDSIM'), args, 'ddsim.log');
    const [, at] = await ddsim.waitFor(/^ddsim ready: hartip:\/\/(127\.0\.0\.1:[0-9]+)/);
    this.ddsim = ddsim;
    this.device = `hartip://${at}`;
  }

  async #startServe(args) {
    const serve = this.#spawn(
      program('DDHOST'),
      ['serve', '--device', this.device, '--listen', '127.0.0.1:0', ...args],
      'ddhost-serve.log',
    );
    const [, url, origin, token] = await serve.waitFor(/^ddhost serve: ((https?:\/\/[^/]+)\/\?token=([0-9a-f]{32}))$/);
    this.serve = serve;
    this.url = url;
    this.origin = origin;
    this.host = new URL(origin).host;
    this.token = token;
  }

  async #launch() {
    if (!existsSync(CHROMIUM)) throw new Error(`no browser at ${CHROMIUM}: scripts/setup installs Debian's chromium`);
    // A persistent context: the browser's profile lives in this stack's folder.
    this.browser = await chromium.launchPersistentContext(path.join(this.dir, 'profile'), {
      executablePath: CHROMIUM,
      viewport: { width: 1280, height: 800 },
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
      env: { ...process.env, HOME: this.dir, XDG_CONFIG_HOME: this.dir, XDG_CACHE_HOME: this.dir },
      timeout: START_TIMEOUT_MS,
    });
  }

  #spawn(file, args, log) {
    const child = new Child(file, args, { log: path.join(this.dir, log), cwd: this.dir });
    this.children.push(child);
    return child;
  }

  // A new tab of the browser (one profile: the tabs share the cookie).
  async newPage() {
    const page = await this.browser.newPage();
    page.setDefaultTimeout(10000);
    return page;
  }

  // A new tab that opened the served address with its token, the way the printed line is used.
  async openPage(query = '') {
    const page = await this.newPage();
    await page.goto(this.url + query);
    return page;
  }

  // A call of the API as a script makes it: the bearer token, no Origin. `body` an object
  // (sent as JSON) or text.
  async api(apiPath, { method, body, headers = {} } = {}) {
    const contentType = typeof body === 'string' && !body.startsWith('{') ? 'text/plain' : 'application/json';
    return request(this.origin + apiPath, {
      method: method ?? (body === undefined ? 'GET' : 'POST'),
      headers: {
        Authorization: `Bearer ${this.token}`,
        ...(body === undefined ? {} : { 'Content-Type': contentType }),
        ...headers,
      },
      body,
    });
  }

  // ddhost on the command line against the same device: {code, stdout, stderr, json}.
  ddhost(args) {
    return runDdhost([...args, '--device', this.device], this.dir);
  }

  // The value of one variable as `ddhost read VAR --json` sees it on the device.
  async deviceValue(name) {
    const r = await this.ddhost(['read', name, '--json']);
    if (r.code !== 0) throw new Error(`ddhost read ${name}: exit ${r.code}: ${r.stderr}`);
    return r.json.values[0];
  }

  // Where the screenshots go: $GNX_SCREENSHOT_DIR when set, else this stack's folder.
  screenshotPath(name) {
    const dir = process.env.GNX_SCREENSHOT_DIR || this.dir;
    mkdirSync(dir, { recursive: true });
    return path.join(dir, name);
  }

  // Ends the browser and every process, then removes the folder (kept, and named, when
  // GNX_KEEP_TEMP is set, for a look at the logs).
  async close() {
    const errors = [];
    if (this.browser) await this.browser.close().catch((e) => errors.push(e));
    for (const child of this.children.reverse()) await child.stop().catch((e) => errors.push(e));
    if (process.env.GNX_KEEP_TEMP) console.error(`kept ${this.dir}`);
    else rmSync(this.dir, { recursive: true, force: true });
    if (errors.length) throw errors[0];
  }
}

export function runDdhost(args, cwd) {
  return new Promise((resolve) => {
    execFile(program('DDHOST'), args, { cwd, timeout: 30000 }, (error, stdout, stderr) => {
      let json;
      try {
        json = JSON.parse(stdout);
      } catch {
        json = undefined;
      }
      resolve({ code: error ? (error.code ?? 128) : 0, stdout, stderr, json });
    });
  });
}

// Who gets in: the token (query, cookie, bearer), the Host check against DNS rebinding, and
// the Origin check on every POST, seen from a script and from a page of another origin in the
// same browser. A refused request changes nothing on the device.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { Stack, request } from './harness.mjs';

let stack;
before(async () => {
  stack = await Stack.start();
});
after(async () => {
  await stack?.close();
});

const writeDamping = (value) => ({ assignments: [{ name: 'pressure_damping', value: String(value) }] });

async function dampingOnDevice() {
  return (await stack.deviceValue('pressure_damping')).value;
}

describe('the token', () => {
  it('lets nothing in without it: page, assets, API, events, a write', async () => {
    const before = await dampingOnDevice();
    const rows = [
      ['GET', '/'],
      ['GET', '/assets/uPlot.iife.min.js'],
      ['GET', '/api/device'],
      ['GET', '/api/events'],
      ['GET', '/?token=0123456789abcdef0123456789abcdef'],
      ['POST', '/api/write'],
    ];
    for (const [method, path] of rows) {
      const r = await request(stack.origin + path, {
        method,
        headers: { 'Content-Type': 'application/json', Origin: stack.origin },
        body: method === 'POST' ? writeDamping(before + 1) : undefined,
      });
      assert.equal(r.status, 401, `${method} ${path}`);
      assert.equal(r.headers['set-cookie'], undefined, `${method} ${path}`);
    }
    // A wrong token in each place it may come from.
    const wrong = stack.token.replace(/./, (c) => (c === '0' ? '1' : '0'));
    const carriers = [
      { path: `/api/device?token=${wrong}`, headers: {} },
      { path: '/api/device', headers: { Cookie: `ddhost_token=${wrong}` } },
      { path: '/api/device', headers: { Authorization: `Bearer ${wrong}` } },
      { path: '/api/device', headers: { Authorization: `Bearer ${stack.token}x` } },
    ];
    for (const { path, headers } of carriers) {
      assert.equal((await request(stack.origin + path, { headers })).status, 401, JSON.stringify({ path, headers }));
    }
    assert.equal(await dampingOnDevice(), before);
  });

  it('is taken from the query, the cookie and the bearer header', async () => {
    const carriers = [
      { path: `/api/device?token=${stack.token}`, headers: {} },
      { path: '/api/device', headers: { Cookie: `ddhost_token=${stack.token}` } },
      { path: '/api/device', headers: { Cookie: `other=1; ddhost_token=${stack.token}` } },
      { path: '/api/device', headers: { Authorization: `Bearer ${stack.token}` } },
    ];
    for (const { path, headers } of carriers) {
      const r = await request(stack.origin + path, { headers });
      assert.equal(r.status, 200, JSON.stringify({ path, headers }));
      assert.equal(r.json.schema, 'ddhost-serve-device/1');
      assert.equal(r.headers['cache-control'], 'no-store');
    }
  });

  it('in the address becomes a cookie, and the page sheds it from its address', async () => {
    const r = await request(stack.url);
    assert.equal(r.status, 303);
    assert.equal(r.headers.location, '/');
    const cookie = r.headers['set-cookie']?.[0] ?? '';
    const parts = cookie.split(';').map((p) => p.trim());
    assert.equal(parts[0], `ddhost_token=${stack.token}`);
    for (const attribute of ['HttpOnly', 'SameSite=Strict', 'Path=/']) assert.ok(parts.includes(attribute), cookie);
    assert.ok(!parts.includes('Secure'), cookie);

    const page = await request(stack.origin + '/', { headers: { Cookie: parts[0] } });
    assert.equal(page.status, 200);
    assert.match(page.headers['content-type'], /^text\/html/);
    const expected = {
      'content-security-policy': "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'",
      'x-content-type-options': 'nosniff',
      'referrer-policy': 'no-referrer',
      'x-frame-options': 'DENY',
      'cache-control': 'no-store',
    };
    for (const [name, value] of Object.entries(expected)) assert.equal(page.headers[name], value, name);
  });
});

describe('the Host header', () => {
  it('must name this server, before the token counts', async () => {
    const port = new URL(stack.origin).port;
    const rows = [
      [stack.host, 200],
      [`localhost:${port}`, 200],
      [`127.0.0.1:${port}`, 200],
      [`[::1]:${port}`, 200],
      [`rebound.example:${port}`, 403],
      [`localhost.rebound.example:${port}`, 403],
      [`localhost:${Number(port) + 1}`, 403],
      ['localhost', 403],
      [`10.0.0.1:${port}`, 403],
    ];
    for (const [host, status] of rows) {
      const r = await request(stack.origin + '/api/device', {
        headers: { Host: host, Authorization: `Bearer ${stack.token}` },
      });
      assert.equal(r.status, status, `Host: ${host}`);
      if (status === 403) {
        // Refused before the token is looked at: no token gives 403 too, not 401.
        const bare = await request(stack.origin + '/api/device', { headers: { Host: host } });
        assert.equal(bare.status, 403, `Host: ${host}, no token`);
      }
    }
  });
});

describe('a POST', () => {
  it('from another origin, cross-site, or on the cookie alone changes nothing', async () => {
    const start = await dampingOnDevice();
    const cookie = `ddhost_token=${stack.token}`;
    const bearer = `Bearer ${stack.token}`;
    const rows = [
      ['bearer, foreign Origin', { Authorization: bearer, Origin: 'http://rebound.example' }],
      ['bearer, Origin on another port', { Authorization: bearer, Origin: `http://127.0.0.1:${Number(new URL(stack.origin).port) + 1}` }],
      ['bearer, Origin of another scheme', { Authorization: bearer, Origin: stack.origin.replace('http:', 'https:') }],
      ['bearer, Origin null', { Authorization: bearer, Origin: 'null' }],
      ['cookie, foreign Origin', { Cookie: cookie, Origin: 'http://rebound.example' }],
      ['cookie alone, no Origin', { Cookie: cookie }],
      ['cookie, own Origin, cross-site fetch', { Cookie: cookie, Origin: stack.origin, 'Sec-Fetch-Site': 'cross-site' }],
      ['bearer, cross-site fetch', { Authorization: bearer, 'Sec-Fetch-Site': 'cross-site' }],
    ];
    for (const [what, headers] of rows) {
      const r = await request(stack.origin + '/api/write', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', ...headers },
        body: writeDamping(start + 1),
      });
      assert.equal(r.status, 403, what);
      assert.equal(r.json?.schema, 'ddhost-error/1', what);
    }
    assert.equal(await dampingOnDevice(), start);
  });

  it('from this origin with the cookie, or from a script with the bearer token, is taken', async () => {
    const start = await dampingOnDevice();
    const rows = [
      ['cookie and own Origin', { Cookie: `ddhost_token=${stack.token}`, Origin: stack.origin }, start + 1],
      ['bearer, no Origin', { Authorization: `Bearer ${stack.token}` }, start + 2],
      ['bearer and own Origin as localhost', { Authorization: `Bearer ${stack.token}`, Origin: `http://localhost:${new URL(stack.origin).port}`, Host: `localhost:${new URL(stack.origin).port}` }, start + 1.5],
    ];
    for (const [what, headers, value] of rows) {
      const r = await request(stack.origin + '/api/write', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', ...headers },
        body: writeDamping(value),
      });
      assert.equal(r.status, 200, `${what}: ${r.body}`);
      assert.equal(r.json.schema, 'ddhost-write/1', what);
      assert.equal(await dampingOnDevice(), value, what);
    }
  });

  it('from a page of another origin in the same browser changes nothing', async () => {
    // The browser holds the cookie: the user opened the printed address before.
    const own = await stack.openPage();
    assert.equal(new URL(own.url()).search, '', 'the token left the address');
    const start = await dampingOnDevice();

    const other = http.createServer((req, res) => {
      res.setHeader('Content-Type', 'text/html');
      res.end('<!doctype html><title>elsewhere</title>');
    });
    await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
    try {
      const page = await stack.newPage();
      await page.goto(`http://127.0.0.1:${other.address().port}/`);
      const outcomes = await page.evaluate(
        async ({ target, body }) => {
          const tries = {
            'no-cors text/plain': { mode: 'no-cors', headers: { 'Content-Type': 'text/plain' } },
            'cors application/json': { mode: 'cors', headers: { 'Content-Type': 'application/json' } },
          };
          const seen = {};
          for (const [name, init] of Object.entries(tries)) {
            try {
              const r = await fetch(target, { method: 'POST', credentials: 'include', body, ...init });
              seen[name] = r.type === 'opaque' ? 'opaque' : r.status;
            } catch (e) {
              seen[name] = 'blocked';
            }
          }
          return seen;
        },
        { target: `${stack.origin}/api/write`, body: JSON.stringify(writeDamping(start + 3)) },
      );
      // Whatever the browser let through was refused by the server: the device kept its value.
      assert.notEqual(outcomes['cors application/json'], 200, JSON.stringify(outcomes));
      assert.equal(await dampingOnDevice(), start, JSON.stringify(outcomes));
      await page.close();
    } finally {
      other.close();
    }

    // The server's own page may write with the same cookie.
    const status = await own.evaluate(async (body) => {
      const r = await fetch('/api/write', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
      return r.status;
    }, JSON.stringify(writeDamping(start + 4)));
    assert.equal(status, 200);
    assert.equal(await dampingOnDevice(), start + 4);
    await own.close();
  });
});

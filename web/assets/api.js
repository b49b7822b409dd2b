// The one place the page talks to the server: JSON requests with the page's stream id and
// language, and the event stream.

export class ApiError extends Error {
  constructor(status, doc) {
    super((doc && doc.message) || `HTTP ${status}`);
    this.status = status;
    this.doc = doc || {};
  }
}

const state = { stream: '', lang: '' };
let streamReady = null;

export function setLanguage(lang) { state.lang = lang; }
export function language() { return state.lang; }
export function streamId() { return state.stream; }

// A same-origin URL of the API with the page's language (?lang=) and `params`.
export function apiUrl(path, params = {}) {
  const url = new URL(path, location.origin);
  for (const [k, v] of Object.entries(params)) url.searchParams.set(k, String(v));
  if (state.lang) url.searchParams.set('lang', state.lang);
  return url.pathname + url.search;
}

async function request(method, path, { params, body, type, accept } = {}) {
  if (method === 'POST' && streamReady) await streamReady;
  const headers = { Accept: accept || 'application/json' };
  if (state.stream) headers['X-Ddhost-Stream'] = state.stream;
  if (body !== undefined) headers['Content-Type'] = type || 'application/json';
  const response = await fetch(apiUrl(path, params), {
    method, headers, body, credentials: 'same-origin', cache: 'no-store',
  });
  const text = await response.text();
  const isJson = (response.headers.get('Content-Type') || '').includes('json');
  let doc = null;
  if (isJson && text) {
    try { doc = JSON.parse(text); } catch { doc = { message: text }; }
  }
  if (!response.ok) throw new ApiError(response.status, doc || { message: text.trim() });
  return isJson ? doc : text;
}

export const getJson = (path, params) => request('GET', path, { params });
export const getText = (path, params) => request('GET', path, { params, accept: 'text/html' });
export const postJson = (path, doc, params) => request('POST', path, { params, body: JSON.stringify(doc) });
// A data set file's text as the body, sent as it was chosen.
export const postFile = (path, text, params) => request('POST', path, { params, body: text });

// Opens /api/events and calls handlers[NAME](data) for each event. Resolves with the stream
// id once the server said hello; requests that change something wait for it.
export function openEvents(handlers, onConnection) {
  const source = new EventSource('/api/events', { withCredentials: false });
  let resolveReady;
  streamReady = new Promise((resolve) => { resolveReady = resolve; });
  source.addEventListener('hello', (e) => {
    state.stream = JSON.parse(e.data).stream;
    resolveReady(state.stream);
    if (handlers.hello) handlers.hello(state.stream);
    onConnection(true);
  });
  for (const [name, handler] of Object.entries(handlers)) {
    if (name === 'hello') continue;
    source.addEventListener(name, (e) => handler(JSON.parse(e.data)));
  }
  source.addEventListener('error', () => onConnection(source.readyState === EventSource.OPEN));
  return streamReady;
}

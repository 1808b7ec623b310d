// Shared set-up of the page tests: Debian's chromium, the page served from ui/ on a fake origin
// (no HTTP server: every request is answered by a route, and anything else is refused), the same
// content security policy as the product, and a scripted bridge object in place of the shell's.
import { before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { readFileSync, existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = path.resolve(here, '../../ui');
export const ARTIFACTS = path.join(here, 'artifacts');
export const ORIGIN = 'http://kavel.invalid';
const CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  'connect-src ipc: http://ipc.localhost';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.webp': 'image/webp' };

// One browser per test file. Playwright gives it a fresh temporary profile of its own; every page
// gets its own context, so clocks, routes and storage never leak from one test into the next.
export async function launch() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

async function newContext(browser, opts) {
  const context = await browser.browser.newContext({
    viewport: opts.viewport || { width: 320, height: 44 },
    colorScheme: opts.colorScheme,
    reducedMotion: opts.reducedMotion,
    deviceScaleFactor: opts.deviceScaleFactor || 1,
    userAgent: opts.userAgent,
  });
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    const file = path.join(UI_DIR, path.normalize(decodeURIComponent(url.pathname)));
    if (url.origin !== ORIGIN || !file.startsWith(UI_DIR + path.sep) || !existsSync(file)) {
      return route.abort('blockedbyclient');
    }
    return route.fulfill({
      status: 200,
      headers: { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream', 'content-security-policy': CSP },
      body: readFileSync(file),
    });
  });
  return context;
}

export const DEFAULT_CONFIG = {
  name: 'Ada', voiceUri: '', style: 'standard', muted: false, theme: 'dark', petAlways: false, remindMins: 5,
  coverApps: [],
};

export const EMPTY_STATE = {
  claude: 'inactive', codex: 'inactive', opencode: 'inactive', pet: 'codex',
  stats: { h5Pct: 0.0, h5Active: '0m', h24Pct: 0.0, h24Active: '0m', d7Pct: 0.0, d7Active: '0m' },
  sessions: [], battery: null,
};

export function session(fields = {}) {
  return {
    id: 'C:\\Users\\ada\\.claude\\projects\\x\\' + (fields.id || 's1') + '.jsonl', kind: 'claude', title: 'a title',
    model: 'claude-opus-4-1', snippet: 'a snippet', says: '', prompt: '', nickname: null, agoSecs: 5, isLive: true,
    isBusy: false, anyLive: true, anyBusy: false, pendingQuestion: null, taskTitle: '', currentTool: null,
    terminal: '', awaitingInput: false, mode: '', reachableModes: [], modeNote: '', children: [],
    ...fields,
  };
}

// Opens the page. With `bridge`, a scripted shell object is injected before the page's script: it
// records every invoke and listen in order, answers commands through `answers` (a function per command
// name, given the arguments; it may return a promise, and throwing rejects the call), and answers
// `set_expanded` by resizing the viewport the way the native side resizes the window. With `clock`, the
// page's clock is installed and paused, so timers run only when the test moves time.
export async function openPage(browser, opts = {}) {
  const { bridge = true, clock = true, colorScheme = 'dark', reducedMotion = 'no-preference', answers = {} } = opts;
  const context = await newContext(browser, { ...opts, colorScheme, reducedMotion });
  const page = await context.newPage();
  const errors = [];
  const logs = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  page.on('console', (msg) => {
    logs.push(msg.text());
    if (msg.type() === 'error' && /Content Security Policy/i.test(msg.text())) errors.push(msg.text());
  });
  if (clock) {
    // The installed clock runs in real time until it is paused, so it is paused at a moment safely
    // ahead of the start (nothing has been scheduled yet that the jump could fire).
    await page.clock.install({ time: 1_000_000 });
    await page.clock.pauseAt(1_060_000);
  }
  // Live timers, counted from the page's own calls (wrapping whatever clock is installed).
  await page.addInitScript(() => {
    const live = new Map();
    const { setTimeout: st, clearTimeout: ct, setInterval: si, clearInterval: ci } = window;
    window.setTimeout = (fn, ms, ...rest) => {
      const id = st((...a) => {
        live.delete(id);
        if (typeof fn === 'function') fn(...a);
      }, ms, ...rest);
      live.set(id, 'timeout');
      return id;
    };
    window.clearTimeout = (id) => {
      live.delete(id);
      ct(id);
    };
    window.setInterval = (fn, ms, ...rest) => {
      const id = si(fn, ms, ...rest);
      live.set(id, 'interval');
      return id;
    };
    window.clearInterval = (id) => {
      live.delete(id);
      ci(id);
    };
    window.__liveTimers = () => [...live.values()];
    // Resize events the page has been sent for a window taller than the bar. The viewport's new size is
    // visible before its resize event is dispatched, so a test that waits for the size alone can look
    // before the page has handled it.
    // Whether the place the page has noted for a control that acts on a session is where it is drawn
    // now, as near as the page asks.
    window.__notedWhereDrawn = (el) => {
      const place = controlPlaces.get(el.dataset.placeKey);
      const r = el.getBoundingClientRect();
      return place !== undefined && Math.abs(place.x - (r.left + r.width / 2)) <= STILL_SLACK_PX &&
        Math.abs(place.y - (r.top + r.height / 2)) <= STILL_SLACK_PX;
    };
    window.__tallResizes = 0;
    window.__lastResize = '';
    window.addEventListener('resize', () => {
      if (innerHeight > 44) window.__tallResizes++;
      window.__lastResize = innerWidth + 'x' + innerHeight;
    });
  });
  // Extra set-up that must run before the page's script (a stand-in speech engine, say).
  if (opts.init) await page.addInitScript(opts.init, opts.initArg);
  if (bridge) {
    const handle = async (cmd, args) => {
      if (cmd === 'set_expanded') {
        const size = args.expanded
          ? { width: 620, height: Math.min(640, Math.max(120, args.height ?? 240)) }
          : { width: 320, height: 44 };
        if (answers.set_expanded) await answers.set_expanded(args, size);
        else await page.setViewportSize(size);
        return { value: null };
      }
      const answer = answers[cmd];
      try {
        if (answer) return { value: (await answer(args)) ?? null };
        if (cmd === 'get_config') return { value: DEFAULT_CONFIG };
        if (cmd === 'get_state') return { value: EMPTY_STATE };
        return { value: null };
      } catch (err) {
        return { reject: String(err instanceof Error ? err.message : err) };
      }
    };
    await page.exposeBinding('__kavelHost', (_source, cmd, args) => handle(cmd, args));
    await page.addInitScript(() => {
      const handlers = new Map();
      const log = [];
      window.__bridgeLog = log;
      window.__KAVEL__ = {
        invoke(cmd, args) {
          log.push({ what: 'invoke', cmd, args: JSON.parse(JSON.stringify(args === undefined ? null : args)) });
          return window.__kavelHost(cmd, args === undefined ? null : args).then((r) => {
            if ('reject' in r) throw r.reject;
            return r.value;
          });
        },
        listen(event, handler) {
          log.push({ what: 'listen', event });
          if (!handlers.has(event)) handlers.set(event, []);
          handlers.get(event).push(handler);
          return Promise.resolve(() => {});
        },
      };
      window.__emit = (event, payload) => {
        for (const h of handlers.get(event) || []) h(payload);
      };
    });
  }
  await page.goto(ORIGIN + '/index.html');
  const h = {
    page,
    close: () => context.close(),
    errors,
    logs,
    log: () => page.evaluate(() => window.__bridgeLog),
    calls: async (cmd) => (await h.log()).filter((e) => e.what === 'invoke' && e.cmd === cmd).map((e) => e.args),
    clearLog: () => page.evaluate(() => {
      window.__bridgeLog.length = 0;
    }),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]),
    run: (ms) => page.clock.runFor(ms),
    eval: (fn, arg) => page.evaluate(fn, arg),
    timers: () => page.evaluate(() => window.__liveTimers()),
    // Waits in real time (resizes are not timers) until the predicate holds in the page.
    // The bound is generous: on a loaded machine a resize can take seconds to come round.
    until: async (fn, arg) => {
      const deadline = Date.now() + 30000;
      while (Date.now() < deadline) {
        if (await page.evaluate(fn, arg)) return;
        await new Promise((r) => setTimeout(r, 10));
      }
      throw new Error('timed out waiting for ' + fn);
    },
    // Waits for the bridge to have resized the window for an open request, and the page to have been
    // told (its resize handler has run).
    grown: () => h.until(() => innerHeight > 44 && window.__tallResizes > 0),
    // The same for the shut window. Until the page has been told, a click lands where the open layout had
    // its parts.
    shrunk: () => h.until(() => innerWidth === 320 && innerHeight === 44 && window.__lastResize === '320x44'),
    // After a click that opens the panel: the opening has ended, the window is as tall as the page
    // asked, the list's slide (which runs in real time, whatever the page's clock says) is over, and
    // the controls have stood where they are drawn for as long as the page asks before a press counts.
    ready: async () => {
      await h.run(600);
      await h.grown();
      await h.run(260);
      await h.until(() => innerHeight === panelH && document.getAnimations().length === 0 &&
        [...document.querySelectorAll('#panel-list [data-place-key]')].every(window.__notedWhereDrawn));
      await h.steady();
    },
    // Brings a control into the list's view, as a click would, and lets it stand still there. The page
    // hears of a scroll (its own, or one a focus made) a frame later, in real time; until then the
    // place it has noted for the control is not where the control is drawn.
    readyToPress: async (selector) => {
      const control = page.locator(selector);
      await control.evaluate((el) => el.scrollIntoView({ block: 'nearest' }));
      const noted = () => control.evaluate((el) => window.__notedWhereDrawn(el));
      const deadline = Date.now() + 30000;
      while (!(await noted())) {
        if (Date.now() > deadline) throw new Error('the page never noted where ' + selector + ' stands');
        await new Promise((r) => setTimeout(r, 10));
      }
      await h.steady();
    },
    // Takes the pointer off the list (to the bar's corner), so a snapshot is not held back for it.
    pointerAway: () => page.mouse.move(0, 0),
    // Moves the page's clock on by `extra` ms and then for as long as a control has to stand still
    // before a press on it counts.
    steady: async (extra = 0) => page.clock.runFor(extra + await page.evaluate(() => STILL_MS)),
    // Lets the bridge's promises and the page's zero-delay work settle.
    settle: async () => {
      for (let i = 0; i < 3; i++) {
        await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
        if (clock) await page.clock.runFor(1);
      }
    },
  };
  return h;
}

// Calls of one command, answered when the test says so: each call waits for its own resolve or reject.
export function held() {
  const calls = [];
  const answer = (args) => new Promise((resolve, reject) => calls.push({ args, resolve, reject }));
  return { calls, answer };
}

// A page (from a usePages opener) whose native side gives this snapshot, with its panel open and its
// controls ready for a press (see `ready`).
export async function openPanelWith(open, snapshot, answers = {}) {
  const h = await open({ answers: { get_state: () => snapshot, ...answers } });
  await h.page.click('#pill');
  await h.ready();
  return h;
}

export function artifact(name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}

// Registers one browser for the calling test file and returns its page opener: every page opened
// is checked for page errors and policy violations, and closed, after each test.
export function usePages() {
  let browser = null;
  let opened = [];
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser.close();
  });
  afterEach(async () => {
    const pages = opened;
    opened = [];
    for (const h of pages) {
      await h.close();
      assert.deepEqual(h.errors, [], 'the page raised no error and broke no policy');
    }
  });
  return async (opts) => {
    const h = await openPage(browser, opts);
    opened.push(h);
    await h.settle();
    return h;
  };
}

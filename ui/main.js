'use strict';
// The notch page. One script, no build step, no libraries: it keeps every piece of state in the
// variables below and rebuilds parts of the markup from them. Text that comes from outside the page
// (agent transcripts, settings, error messages, other programs' names) only ever enters the
// document as text, never as markup.

// ---------------------------------------------------------------------------------------------
// Constants

const R_TOP = 26;               // radius of the concave top fillets
const BAR_H = 44;               // the bar, and the panel's top strip
const COLLAPSED_W = 320;        // painted width of the shut notch
const STATUS_SLOT = 64;         // status word plus its gap; the bar counts as open from 384 px
const PANEL_MIN_H = 132;
const PANEL_MAX_H = 320;
const MEASURE_H = PANEL_MAX_H;  // rows are measured at the widest list inset
const REVEAL_OPEN_MS = 220;
const REVEAL_CLOSE_MS = 200;
const REVEAL_ARM_MS = 120;
const REVEAL_ARM_MAX_MS = 600;
const REVEAL_CLEANUP_MS = 40;   // after the opening reveal, before the mask is dropped
const SHRINK_DELAY_MS = 30;     // after the closing reveal, before the window is asked to shrink
const ANIM_MS = 120;            // the shared animation timer
const FRAME_MS = 33;            // the edge frame timer that steps the width animation
const MAX_ROWS = 6;
const MAX_CHILD_ROWS = 8;

const KIND_NAMES = { claude: 'Claude Code', codex: 'Codex', opencode: 'OpenCode' };
const REMIND_CHOICES = [0, 2, 5, 10, 30];

const $ = (id) => document.getElementById(id);
const pill = $('pill');
const panel = $('panel');
const panelList = $('panel-list');
const statsControls = $('stats-controls');
const menu = $('menu');

// ---------------------------------------------------------------------------------------------
// Bridge to the native side

// The shell injects its API object before this script runs; it is read once.
const SHELL = typeof window.__KAVEL__ === 'object' && window.__KAVEL__ !== null ? window.__KAVEL__ : null;
const shellInvoke = SHELL && typeof SHELL.invoke === 'function' ? SHELL.invoke.bind(SHELL) : null;
const shellListen = SHELL && typeof SHELL.listen === 'function' ? SHELL.listen.bind(SHELL) : null;

// For the calls whose failure the user must see: the rejection (the command's error text) reaches
// the caller unchanged.
function invokeStrict(cmd, args) {
  if (!shellInvoke) return mockInvoke(cmd, args);
  return shellInvoke(cmd, args === undefined ? {} : args);
}

// For everything else: a failure is only logged and the promise resolves with nothing.
function invoke(cmd, args) {
  let call;
  try {
    call = Promise.resolve(invokeStrict(cmd, args));
  } catch (err) {
    call = Promise.reject(err);
  }
  return call.catch((err) => {
    console.error('invoke ' + cmd + ' failed:', err);
    return undefined;
  });
}

function listen(event, handler) {
  if (!shellListen) return;
  try {
    Promise.resolve(shellListen(event, handler)).catch((err) => console.error('listen ' + event + ' failed:', err));
  } catch (err) {
    console.error('listen ' + event + ' failed:', err);
  }
}

// ---------------------------------------------------------------------------------------------
// Built-in mock of the native side, so the page runs in an ordinary browser for design work.

function mockSession(fields) {
  return Object.assign({
    id: '', kind: 'claude', title: '', model: '', snippet: '', says: '', prompt: '', nickname: null,
    agoSecs: 0, isLive: true, isBusy: false, anyLive: true, anyBusy: false, pendingQuestion: null,
    taskTitle: '', currentTool: null, terminal: '', awaitingInput: false, mode: '', reachableModes: [],
    modeNote: '', children: [],
  }, fields);
}

function mockState() {
  const subagentNote = 'A subagent runs inside its parent\'s session, so its permission mode is the parent\'s. ' +
    'Change it on the session above.';
  return {
    claude: 'running',
    codex: 'inactive',
    opencode: 'running',
    pet: 'fireball',
    stats: { h5Pct: 9.0, h5Active: '27m', h24Pct: 45.0, h24Active: '10h50m', d7Pct: 27.0, d7Active: '45h22m' },
    sessions: [
      mockSession({
        id: 'mock-claude', kind: 'claude', title: 'kavel', model: 'claude-opus-4-1',
        snippet: 'Reading the watchdog before changing how misses are counted.',
        prompt: 'make the watchdog give up after three restarts in a row',
        agoSecs: 4, isBusy: true, anyBusy: true,
        pendingQuestion: {
          question: 'Should a neutral check break a run of misses?',
          header: 'Watchdog',
          options: ['No, neutral checks are ignored', 'Yes, start counting again', 'Ask me on each restart'],
          multiSelect: false,
        },
        taskTitle: 'Watchdog restart rules',
        currentTool: { name: 'Read', detail: 'src/app/watchdog.cpp' },
        terminal: 'Windows Terminal', mode: 'plan',
        modeNote: 'This session is working, so its mode cannot be changed yet: a busy session does not reliably ' +
          'act on the key. It is offered again when the turn finishes, or press Shift+Tab in the session yourself.',
        children: [
          mockSession({
            id: 'mock-claude-tests', kind: 'claude', nickname: 'test-writer', model: 'claude-sonnet-4-5',
            snippet: 'Which cases should the restart table cover?', agoSecs: 12, isBusy: false,
            pendingQuestion: {
              question: 'Which restart cases should get a test?',
              header: 'Tests',
              options: ['Three misses', 'Neutral checks', 'Healthy run', 'Respawn count', 'Giving up', 'Quitting'],
              multiSelect: true,
            },
            modeNote: subagentNote,
          }),
          mockSession({
            id: 'mock-claude-explore', kind: 'claude', nickname: 'explorer', model: 'claude-haiku-4-5',
            snippet: 'Listing every caller of place_notch_window.', agoSecs: 2, isBusy: true, anyBusy: true,
            currentTool: { name: 'Grep', detail: 'place_notch_window' },
            modeNote: subagentNote,
          }),
        ],
      }),
      mockSession({
        id: 'mock-codex', kind: 'codex', title: 'battery glance', model: 'gpt-5-codex',
        snippet: 'Added the battery glance with its three classes and a test table.',
        says: 'Added the battery glance with its three classes and a test table. Shall I wire it into the panel next?',
        prompt: '', nickname: null, agoSecs: 95, awaitingInput: true, terminal: 'Windows Terminal', mode: '',
        reachableModes: ['default', 'acceptEdits', 'plan', 'auto'],
      }),
      mockSession({
        id: 'mock-opencode', kind: 'opencode', title: 'Port the settings reader', nickname: 'Scout',
        model: 'qwen3-coder', snippet: 'Running the settings tests after the rename.',
        prompt: 'run the settings tests', agoSecs: 1, isBusy: true, anyBusy: true,
        currentTool: { name: 'bash', detail: 'ctest -R settings' }, terminal: 'WezTerm',
        modeNote: 'This session runs in its own terminal, where this app cannot read which permission mode it is ' +
          'in, and changing a mode it cannot read could land it somewhere nobody asked for. Press Shift+Tab in ' +
          'that terminal instead.',
      }),
    ],
    battery: { percent: 82, charging: true },
  };
}

function mockConfig() {
  // No remindMins and no coverApps, so the defaults of absent keys are exercised.
  return { name: '', voiceUri: '', style: 'standard', muted: false, theme: 'system', petAlways: true };
}

function mockAfter(ms, settle) {
  return new Promise((resolve, reject) => {
    setTimeout(() => {
      try {
        resolve(settle());
      } catch (err) {
        reject(err);
      }
    }, ms);
  });
}

function mockInvoke(cmd, args) {
  const a = args || {};
  switch (cmd) {
    case 'get_state':
      return Promise.resolve(mockState());
    case 'get_config':
      return Promise.resolve(mockConfig());
    case 'send_text':
      return mockAfter(500, () => null);
    case 'set_mode':
      return mockAfter(400, () => {
        if (a.mode === 'auto' && a.id === 'mock-codex') throw 'could not read the current mode of that session';
        return null;
      });
    case 'answer_question':
      return mockAfter(700, () => {
        if (a.optionIndex === 2 && a.id === 'mock-claude') throw 'no live terminal window for this session';
        return null;
      });
    default:
      console.log('mock invoke:', cmd, args);
      return Promise.resolve(null);
  }
}

// ---------------------------------------------------------------------------------------------
// Page state

let state = { claude: 'inactive', codex: 'inactive', opencode: 'inactive', pet: 'fireball', sessions: [] };

let config = {
  name: '', voiceUri: '', style: 'standard', muted: false, theme: 'system', petAlways: false, remindMins: 5,
  coverApps: [],
};

// What the user is in the middle of survives the rebuild of the list every few seconds, so it lives
// here, keyed by session id or input key, and never in the markup.
const drafts = new Map();          // input key -> text typed so far
const textStatus = new Map();      // input key -> { phase, error }
const revealed = new Map();        // input key -> true once its Reply button was pressed
const questionStatus = new Map();  // session id -> { phase, optionIndex, error }
const modeStatus = new Map();      // session id -> { phase, mode, error }
const modeConfirmed = new Map();   // session id -> mode last confirmed by set_mode
const expandedIds = new Map();     // session id -> true while its subagent list is open
let selectedId = null;
let pendingRender = false;
let mouseHeld = false;

let lastForeground = null;         // { exe, label } of the application last in front
let resolvedTheme = 'dark';

// ---------------------------------------------------------------------------------------------
// Reading the snapshot

function listOf(value) {
  return Array.isArray(value) ? value : [];
}

function isObject(value) {
  return typeof value === 'object' && value !== null;
}

function topSessions() {
  return listOf(state.sessions).filter(isObject);
}

function childrenOf(s) {
  return listOf(s.children).filter(isObject);
}

function kindName(kind) {
  if (typeof kind === 'string' && Object.prototype.hasOwnProperty.call(KIND_NAMES, kind)) return KIND_NAMES[kind];
  return typeof kind === 'string' ? kind : '';
}

function textOf(value) {
  return typeof value === 'string' ? value : '';
}

// The one definition of sameness of questions: header, question, then every option, joined by "|".
function questionIdentity(q) {
  if (!isObject(q)) return '';
  return [textOf(q.header), textOf(q.question)].concat(listOf(q.options).map(textOf)).join('|');
}

// Each top-level session in order, each followed by its children, depth first.
function walkSessions(visit) {
  const go = (s) => {
    visit(s);
    for (const c of childrenOf(s)) go(c);
  };
  for (const s of topSessions()) go(s);
}

function findSession(id) {
  let found = null;
  walkSessions((s) => {
    if (s.id === id) found = s;
  });
  return found;
}

function newestSessionOfKind(kind) {
  let best = null;
  for (const s of topSessions()) {
    if (s.kind !== kind) continue;
    const ago = Number.isFinite(s.agoSecs) ? s.agoSecs : 0;
    if (best === null || ago < best.ago) best = { s, ago };
  }
  return best ? best.s : null;
}

function relativeTime(agoSecs) {
  const s = Number.isFinite(agoSecs) && agoSecs > 0 ? Math.floor(agoSecs) : 0;
  if (s < 60) return 'now';
  if (s < 3600) return Math.floor(s / 60) + 'm';
  return Math.floor(s / 3600) + 'h';
}

function statusWord() {
  const sessions = topSessions();
  if (sessions.some((s) => s.anyBusy === true)) return 'Working\u2026';
  if (sessions.some((s) => s.anyLive === true)) return 'Running';
  return '';
}

function sessionCountText() {
  const n = topSessions().filter((s) => s.anyLive === true).length;
  if (n === 0) return '';
  return n + ' session' + (n === 1 ? '' : 's');
}

// ---------------------------------------------------------------------------------------------
// Applying a snapshot

function applyState(next) {
  if (!isObject(next)) return;
  state = next;
  pruneTables();
  updateCollapsed();
  if (uiExpanded) {
    if (focusedField()) pendingRender = true;
    else renderPanel();
  }
  kickAnim();
  syncBeam();
}

function pruneTables() {
  for (const [id, st] of questionStatus) {
    if (st.phase === 'sending') continue;
    const s = findSession(id);
    if (!s || !isObject(s.pendingQuestion)) questionStatus.delete(id);
  }
  const live = new Set(topSessions().map((s) => s.id));
  if (selectedId !== null && !live.has(selectedId)) selectedId = null;
  for (const id of modeConfirmed.keys()) if (!live.has(id)) modeConfirmed.delete(id);
  for (const [id, st] of modeStatus) if (!live.has(id) && st.phase !== 'sending') modeStatus.delete(id);
}

function updateCollapsed() {
  $('status').textContent = statusWord();
  $('session-count').textContent = sessionCountText();
  updateBattery();
}

function updateBattery() {
  const el = $('battery');
  const b = state.battery;
  if (!isObject(b) || typeof b.percent !== 'number' || !Number.isFinite(b.percent)) {
    el.hidden = true;
    return;
  }
  const pct = Math.min(100, Math.max(0, Math.round(b.percent)));
  const charging = b.charging === true;
  el.hidden = false;
  el.classList.toggle('charging', charging);
  el.classList.toggle('bat-warn', pct >= 20 && pct < 50);
  el.classList.toggle('bat-crit', pct < 20);
  $('battery-fill').setAttribute('width', String(Math.round(16 * pct) / 100));
  $('battery-pct').textContent = pct + '%';
  el.setAttribute('aria-label', 'Battery ' + pct + ' percent' + (charging ? ', charging' : ''));
}

// ---------------------------------------------------------------------------------------------
// Settings and theme

function normalizeRemindMins(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 5;
  const m = Math.round(value);
  return REMIND_CHOICES.includes(m) ? m : 5;
}

function normalizeCoverApps(value) {
  const out = [];
  const seen = new Set();
  for (const entry of listOf(value)) {
    if (!isObject(entry) || typeof entry.exe !== 'string') continue;
    const exe = entry.exe.trim().toLowerCase();
    if (exe === '' || seen.has(exe)) continue;
    seen.add(exe);
    const label = textOf(entry.label).trim();
    out.push({ exe, label: label || exe });
  }
  return out;
}

function normalizeConfig(c) {
  return {
    name: textOf(c.name),
    voiceUri: textOf(c.voiceUri),
    style: c.style === 'pidgin' ? 'pidgin' : 'standard',
    muted: c.muted === true,
    theme: c.theme === 'light' || c.theme === 'dark' ? c.theme : 'system',
    petAlways: c.petAlways === true,
    remindMins: normalizeRemindMins(c.remindMins),
    coverApps: normalizeCoverApps(c.coverApps),
  };
}

function applyConfig(c) {
  if (!isObject(c)) return;
  config = normalizeConfig(c);
  syncCover();
  applyTheme();
}

const darkQuery = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;
const reducedMotionQuery =
  typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;

function reducedMotion() {
  return reducedMotionQuery !== null && reducedMotionQuery.matches;
}

function resolveTheme(setting) {
  if (setting === 'light' || setting === 'dark') return setting;
  // A web view that cannot answer the query gets the dark look, which is also the sheet's default.
  if (darkQuery === null || darkQuery.media === 'not all') return 'dark';
  return darkQuery.matches ? 'dark' : 'light';
}

function applyTheme() {
  resolvedTheme = resolveTheme(config.theme);
  document.documentElement.setAttribute('data-theme', resolvedTheme);
  syncBeam();
  if (uiExpanded) {
    if (focusedField()) pendingRender = true;
    else renderPanel();
  }
  kickAnim();
}

// ---------------------------------------------------------------------------------------------
// Cover list: the native side decides; the page only says who is in front and whether it is in use.

function notchInUse() {
  return uiExpanded || !menu.hidden || focusedField() !== null || panel.classList.contains('shutting');
}

function syncCover() {
  invoke('set_cover', { exe: lastForeground ? lastForeground.exe : '', interacting: notchInUse() });
}

function onForeground(payload) {
  if (!isObject(payload) || typeof payload.exe !== 'string' || payload.exe === '') return;
  const exe = payload.exe.toLowerCase();
  lastForeground = { exe, label: typeof payload.label === 'string' && payload.label !== '' ? payload.label : exe };
  syncCover();
}

// ---------------------------------------------------------------------------------------------
// Focus: a rebuild never happens under a focused field, or the next keystrokes would leave the window.

function isTextField(el) {
  if (!el) return false;
  if (el.tagName === 'TEXTAREA') return true;
  if (el.tagName !== 'INPUT') return false;
  const type = (el.getAttribute('type') || 'text').toLowerCase();
  return ['text', 'search', ''].includes(type);
}

function focusedField() {
  const el = document.activeElement;
  if (!isTextField(el) || panel.hidden || !panel.contains(el)) return null;
  return el;
}

function holdingText() {
  if (focusedField()) return true;
  for (const text of drafts.values()) if (text !== '') return true;
  return false;
}

// Session ids can be Windows paths full of backslashes, so fields are found by comparing keys, never
// through a selector built from one.
function findField(key) {
  for (const el of panelList.querySelectorAll('input, textarea')) if (el.dataset.inputKey === key) return el;
  return null;
}

function restoreFocus(key, caret) {
  const el = findField(key);
  if (!el || el.disabled) return;
  el.focus();
  const at = caret === undefined || caret === null ? el.value.length : Math.min(caret, el.value.length);
  try {
    el.setSelectionRange(at, at);
  } catch (err) {
    // Not every field type has a caret.
  }
}

function flushPendingRender() {
  // A rebuild between the press and the release of a click would replace the pressed element and the
  // click would never be delivered.
  if (!pendingRender || mouseHeld) return;
  pendingRender = false;
  if (uiExpanded) renderPanel();
}

function requestFlush() {
  setTimeout(() => {
    if (!focusedField()) flushPendingRender();
  }, 0);
}

// A rebuild the user caused: it renders from the current state, so it discharges a pending one.
function refreshQuestionUi() {
  if (!uiExpanded) return;
  pendingRender = false;
  renderPanel();
  kickAnim();
}

panel.addEventListener('focusout', requestFlush);
document.addEventListener('mousedown', () => {
  mouseHeld = true;
}, true);
document.addEventListener('mouseup', () => {
  mouseHeld = false;
  requestFlush();
}, true);
window.addEventListener('blur', () => {
  mouseHeld = false;
});

// ---------------------------------------------------------------------------------------------
// Building the panel list

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// An element holding text from outside the page takes its direction from that text, so a right-to-left
// title shows its beginning and loses its end to the ellipsis, like any other.
function outsideEl(tag, className, text) {
  const node = el(tag, className, text);
  node.dir = 'auto';
  return node;
}

// Class names built from outside data would throw on a blank or odd character; only plain kinds get one.
function safeClassSuffix(kind) {
  return typeof kind === 'string' && /^[A-Za-z0-9_-]+$/.test(kind) ? kind : '';
}

let runIcons = [];  // running row icons of the last list build: { canvas, kind }

function iconCanvas(mode, kind) {
  const c = el('canvas', 'icon');
  c.width = 16;
  c.height = 16;
  c.dataset.mode = mode;
  if (mode === 'run') runIcons.push({ canvas: c, kind: textOf(kind) });
  return c;
}

function buildStatsRow() {
  const row = el('div', 'stats-row');
  const st = state.stats;
  if (isObject(st)) {
    const stats = el('span', 'stats');
    stats.title = 'Rolling agent activity: share of each window with an agent working, and the time it was active';
    stats.appendChild(el('span', 'stat-label', 'active '));
    const windows = [['5h', st.h5Pct, st.h5Active]];
    if (Number.isFinite(st.h24Pct) || (typeof st.h24Active === 'string' && st.h24Active !== '')) {
      windows.push(['24h', st.h24Pct, st.h24Active]);
    }
    windows.push(['7d', st.d7Pct, st.d7Active]);
    windows.forEach(([label, pct, active], i) => {
      if (i > 0) stats.appendChild(document.createTextNode('  |  '));
      const p = Number.isFinite(pct) ? pct : 0;
      stats.appendChild(document.createTextNode(label + ' '));
      stats.appendChild(el('span', p > 0 ? 'stat-pct stat-pct-green' : 'stat-pct', p + '%'));
      stats.appendChild(document.createTextNode(' ' + textOf(active)));
    });
    row.appendChild(stats);
  }
  row.appendChild(statsControls);
  return row;
}

function composerBusy(id) {
  const text = textStatus.get('text:' + id);
  const mode = modeStatus.get(id);
  return (text !== undefined && text.phase === 'sending') || (mode !== undefined && mode.phase === 'sending');
}

function onRowClick(s, event) {
  if (event.target.closest('button, input, textarea, .chips, .question')) return;
  let opened = false;
  if (selectedId === s.id) {
    if (composerBusy(s.id)) return;
    selectedId = null;
  } else {
    selectedId = s.id;
    opened = true;
  }
  refreshQuestionUi();
  if (opened) setTimeout(() => restoreFocus('text:' + s.id), 0);
}

function buildChips(s) {
  const chips = el('span', 'chips');
  const kindClass = safeClassSuffix(s.kind);
  chips.appendChild(outsideEl('span', 'chip' + (kindClass ? ' chip-' + kindClass : ''), kindName(s.kind)));
  if (textOf(s.model) !== '') chips.appendChild(outsideEl('span', 'chip chip-gray chip-model', s.model));
  if (textOf(s.terminal) !== '') chips.appendChild(outsideEl('span', 'chip chip-gray chip-terminal', s.terminal));
  chips.appendChild(el('span', 'chip-time', relativeTime(s.agoSecs)));
  return chips;
}

function buildSessionRow(s) {
  const row = el('div', 'row');
  row.dataset.sessionId = textOf(s.id);
  const top = el('div', 'row-top');
  top.appendChild(iconCanvas(s.anyBusy === true ? 'run' : s.anyLive === true ? 'idle' : 'done', s.kind));
  let title = textOf(s.title) || kindName(s.kind);
  if (textOf(s.taskTitle) !== '') title += ' \u00b7 ' + s.taskTitle;
  top.appendChild(outsideEl('span', 'title', title));
  top.appendChild(buildChips(s));
  row.appendChild(top);

  const live = s.isLive === true;
  const snippet = textOf(s.snippet);
  const second = textOf(s.prompt) !== '' ? 'You: ' + s.prompt : live ? snippet : '';
  if (second !== '') row.appendChild(outsideEl('div', 'snippet', second));

  const tool = isObject(s.currentTool) ? s.currentTool : null;
  if (tool && textOf(tool.name) !== '') {
    const line = el('div', 'tool-line');
    line.appendChild(outsideEl('span', 'tool-name', tool.name));
    if (textOf(tool.detail) !== '') {
      line.appendChild(document.createTextNode(' '));
      line.appendChild(outsideEl('span', 'tool-detail', tool.detail));
    }
    row.appendChild(line);
  } else if (!live && snippet !== '') {
    const line = el('div', 'tool-line');
    line.appendChild(outsideEl('span', 'tool-snippet', snippet));
    row.appendChild(line);
  }
  if (isObject(s.pendingQuestion)) row.appendChild(buildQuestion(s));
  if (selectedId === s.id && s.anyLive === true) row.appendChild(buildComposer(s));
  else if (!isObject(s.pendingQuestion) && s.awaitingInput === true) {
    row.appendChild(buildReply('text:' + s.id, s.id, 'Type a reply'));
  }

  if (s.anyLive === true) {
    row.classList.add('selectable');
    if (selectedId === s.id) row.classList.add('selected');
    row.addEventListener('click', (event) => onRowClick(s, event));
  }
  return row;
}

function buildSubagentToggle(s) {
  const n = childrenOf(s).length;
  const open = expandedIds.has(s.id);
  const btn = el('button', 'toggle', (open ? '\u25be' : '\u25b8') + ' ' + n + ' subagent' + (n === 1 ? '' : 's'));
  btn.type = 'button';
  btn.addEventListener('mousedown', (event) => event.stopPropagation());
  btn.addEventListener('click', (event) => {
    event.stopPropagation();
    if (expandedIds.has(s.id)) expandedIds.delete(s.id);
    else expandedIds.set(s.id, true);
    refreshQuestionUi();
  });
  return btn;
}

function buildChildRow(c) {
  const row = el('div', 'row child');
  row.dataset.sessionId = textOf(c.id);
  const top = el('div', 'row-top');
  const busy = c.isBusy === true;
  const live = c.isLive === true;
  top.appendChild(iconCanvas(busy ? 'run' : live ? 'idle' : 'done', c.kind));
  top.appendChild(outsideEl('span', 'title', textOf(c.nickname) || 'subagent'));
  const tagText = (textOf(c.model) || kindName(c.kind)) + ' \u00b7 ' + relativeTime(c.agoSecs);
  top.appendChild(outsideEl('span', 'tag ' + (busy ? 'tag-busy' : live ? 'tag-live' : 'tag-done'), tagText));
  row.appendChild(top);
  if (textOf(c.snippet) !== '') row.appendChild(outsideEl('div', 'snippet', c.snippet));
  if (isObject(c.pendingQuestion)) row.appendChild(buildQuestion(c));
  return row;
}

function buildList() {
  const scroll = panelList.scrollTop;
  const field = focusedField();
  const focusKey = field ? field.dataset.inputKey : undefined;
  const caret = field ? field.selectionStart : null;

  panelList.replaceChildren();
  runIcons = [];

  panelList.appendChild(buildStatsRow());
  const sessions = topSessions().slice(0, MAX_ROWS);
  if (sessions.length === 0) {
    panelList.appendChild(el('div', 'empty', 'No agents running'));
  } else {
    sessions.forEach((s, i) => {
      if (i > 0) panelList.appendChild(el('canvas', 'sep'));
      panelList.appendChild(buildSessionRow(s));
      const children = childrenOf(s);
      if (children.length > 0) {
        panelList.appendChild(buildSubagentToggle(s));
        if (expandedIds.has(s.id)) for (const c of children.slice(0, MAX_CHILD_ROWS)) panelList.appendChild(buildChildRow(c));
      }
    });
  }
  // Content, not padding, so the last row can always be scrolled clear of the rounded bottom corners.
  panelList.appendChild(el('div', 'list-tail'));

  panelList.scrollTop = scroll;
  if (focusKey !== undefined) restoreFocus(focusKey, caret);
  kickAnim();
}

// Every change of what the panel shows goes through here.
function renderPanel() {
  buildList();
  syncPanelHeight();
}

$('pill').addEventListener('click', () => togglePanel());
$('panel-bar').addEventListener('click', () => collapse());

// ---------------------------------------------------------------------------------------------
// Question, reply and composer controls. The calls behind them are slow and outlive several
// rebuilds, so each control's progress lives in the tables above, never in the markup, and stays
// until its call settles: there is no time-out of the page's own.

const SENT_SHOW_MS = 1500;

const MODES = [
  { mode: 'default', label: 'Default' },
  { mode: 'acceptEdits', label: 'Accept Edits' },
  { mode: 'plan', label: 'Plan' },
  { mode: 'auto', label: 'Auto' },
];
const MODE_UNREACHABLE_TITLE =
  'This transition cannot be driven from outside Claude Code. Change it in the terminal with Shift+Tab.';
const MODE_UNKNOWN_TITLE =
  'The current mode of this session could not be determined, so it cannot be changed from here.';

// The shell rejects with the command's own message; it is shown as it comes.
function rejectionText(err) {
  return String(err);
}

// Presses and clicks on a control never reach the row (or the bar) underneath.
function keepClicks(node) {
  node.addEventListener('mousedown', (event) => event.stopPropagation());
  node.addEventListener('click', (event) => event.stopPropagation());
  return node;
}

function phaseOf(table, key) {
  const st = table.get(key);
  return st ? st.phase : '';
}

function buildQuestion(s) {
  const q = s.pendingQuestion;
  const id = s.id;
  const st = questionStatus.get(id);
  const phase = st ? st.phase : '';
  const qkey = 'qtext:' + id;
  const locked = phase === 'sending' || phase === 'sent';
  const box = keepClicks(el('div', phase === 'sent' ? 'question sent' : 'question'));

  const head = el('div', 'q-head');
  head.appendChild(outsideEl('span', 'q-tag', (textOf(q.header) || 'question') + (q.multiSelect === true ? ' (multi)' : '')));
  head.appendChild(outsideEl('span', 'q-text', textOf(q.question)));
  box.appendChild(head);

  // A slow typed answer to the same question cannot be overtaken by a click.
  const typedSending = phaseOf(textStatus, qkey) === 'sending';
  const options = el('div', 'q-options');
  listOf(q.options).forEach((option, i) => {
    const sending = phase === 'sending' && st.optionIndex === i;
    const btn = keepClicks(outsideEl('button', 'q-option', sending ? 'sending...' : textOf(option)));
    btn.type = 'button';
    btn.disabled = locked || typedSending;
    btn.addEventListener('click', () => answerQuestion(id, i));
    options.appendChild(btn);
  });
  box.appendChild(options);
  if (phase === 'error') box.appendChild(outsideEl('div', 'q-error', st.error));

  if (!locked) {
    const typedUnderWay = revealed.has(qkey) || textStatus.has(qkey);
    if (selectedId !== id || typedUnderWay) {
      box.appendChild(buildReply(qkey, id, 'Type an answer', 'Type your own answer', 'q-type'));
    }
  }
  return box;
}

function answerQuestion(id, optionIndex) {
  const phase = phaseOf(questionStatus, id);
  if (phase === 'sending' || phase === 'sent') return;
  // Before the call, which can take seconds: the announcement of this question stops at once.
  if (typeof markAttended === 'function') markAttended(id);
  questionStatus.set(id, { phase: 'sending', optionIndex, error: '' });
  refreshQuestionUi();
  invokeStrict('answer_question', { id, optionIndex }).then(
    () => {
      if (phaseOf(questionStatus, id) !== 'sending') return;
      // Stays locked until a snapshot no longer carries the question, which prunes the status.
      questionStatus.set(id, { phase: 'sent', optionIndex, error: '' });
      refreshQuestionUi();
    },
    (err) => {
      if (phaseOf(questionStatus, id) !== 'sending') return;
      questionStatus.set(id, { phase: 'error', optionIndex, error: rejectionText(err) });
      refreshQuestionUi();
    });
}

// A button until it is pressed; the field from then on, and for as long as a send of it is in flight,
// sent or failed, so its status stays on screen.
function buildReply(key, id, placeholder, label, extraClass) {
  if (!revealed.has(key) && !textStatus.has(key)) {
    const row = el('div', extraClass ? 'reply-row ' + extraClass : 'reply-row');
    const btn = keepClicks(el('button', 'reply-btn', label || 'Reply'));
    btn.type = 'button';
    btn.addEventListener('click', () => {
      revealed.set(key, true);
      refreshQuestionUi();
      setTimeout(() => restoreFocus(key), 0);
    });
    row.appendChild(btn);
    return row;
  }
  return buildTextField(key, id, placeholder, extraClass);
}

function buildTextField(key, id, placeholder, extraClass) {
  const st = textStatus.get(key);
  const phase = st ? st.phase : '';
  const busy = phase === 'sending' || phase === 'sent';
  const box = keepClicks(el('div', extraClass ? 'text-send ' + extraClass : 'text-send'));
  const row = el('div', 'text-row');

  const input = keepClicks(el('input', phase === 'sending' ? 'text-input sending' : 'text-input'));
  input.type = 'text';
  input.dir = 'auto';
  input.dataset.inputKey = key;
  input.value = drafts.get(key) || '';
  input.placeholder = phase === 'sent' ? 'sent' : placeholder;
  // Read-only, never disabled: a disabled field loses the focus and the next keystrokes would leave
  // the window.
  input.readOnly = busy;
  input.addEventListener('input', () => drafts.set(key, input.value));
  input.addEventListener('keydown', (event) => onFieldKey(event, key, id, input));
  input.addEventListener('keyup', (event) => event.stopPropagation());
  input.addEventListener('keypress', (event) => event.stopPropagation());
  row.appendChild(input);

  const btn = keepClicks(el('button', 'send-btn', phase === 'sending' ? 'sending' : phase === 'sent' ? 'sent' : 'send'));
  btn.type = 'button';
  btn.disabled = busy;
  btn.addEventListener('click', () => sendText(key, id));
  row.appendChild(btn);
  box.appendChild(row);

  if (phase === 'error') box.appendChild(outsideEl('div', 'text-error', st.error));
  return box;
}

function onFieldKey(event, key, id, input) {
  // Every key stays in the field: Escape here never closes the panel.
  event.stopPropagation();
  if (event.isComposing) return;
  if (event.key === 'Enter') {
    event.preventDefault();
    sendText(key, id);
  } else if (event.key === 'Escape') {
    event.preventDefault();
    // Clearing the field under a send in flight would lose the text of a send that fails.
    if (phaseOf(textStatus, key) === 'sending') return;
    if (input.value !== '') {
      input.value = '';
      drafts.delete(key);
      return;
    }
    revealed.delete(key);
    drafts.delete(key);
    input.blur();
    refreshQuestionUi();
  }
}

function sendText(key, id) {
  const text = (drafts.get(key) || '').trim();
  if (text === '' || phaseOf(textStatus, key) === 'sending') return;
  // Typed at a session with a question on screen, the text answers it.
  if (typeof markAttended === 'function') markAttended(id);
  textStatus.set(key, { phase: 'sending', error: '' });
  refreshQuestionUi();
  invokeStrict('send_text', { id, text }).then(
    () => {
      drafts.delete(key);
      textStatus.set(key, { phase: 'sent', error: '' });
      refreshQuestionUi();
      setTimeout(() => {
        if (phaseOf(textStatus, key) !== 'sent') return;
        textStatus.delete(key);
        revealed.delete(key);
        refreshQuestionUi();
      }, SENT_SHOW_MS);
    },
    (err) => {
      textStatus.set(key, { phase: 'error', error: rejectionText(err) });
      refreshQuestionUi();
      restoreFocus(key);
    });
}

// "acceptEdits", "accept_edits" and "Accept Edits" are the same mode.
function normMode(mode) {
  return textOf(mode).toLowerCase().replace(/[^a-z]/g, '');
}

function currentMode(s) {
  if (modeConfirmed.has(s.id)) return modeConfirmed.get(s.id);
  return textOf(s.mode) !== '' ? s.mode : null;
}

function modeLabel(norm) {
  const m = MODES.find((x) => normMode(x.mode) === norm);
  return m ? m.label : norm;
}

function buildComposer(s) {
  const box = keepClicks(el('div', 'composer'));
  box.appendChild(buildModeRow(s));
  const st = modeStatus.get(s.id);
  if (st && st.phase === 'error') box.appendChild(outsideEl('div', 'mode-error', st.error));
  box.appendChild(buildTextField('text:' + s.id, s.id, 'Type a prompt'));
  return box;
}

// Which modes can be reached is the native side's finding; the page never works it out itself.
function buildModeRow(s) {
  const current = currentMode(s);
  const cur = current === null ? null : normMode(current);
  const reachable = listOf(s.reachableModes).map(normMode);
  const note = textOf(s.modeNote);
  if (reachable.length === 0 && cur !== null) {
    return outsideEl('div', 'mode-note',
      note !== '' ? note : modeLabel(cur) + ' mode. It has to be changed from the terminal with Shift+Tab.');
  }
  const st = modeStatus.get(s.id);
  const sending = st !== undefined && st.phase === 'sending';
  const row = el('div', 'mode-row');
  for (const m of MODES) {
    const norm = normMode(m.mode);
    const isCurrent = cur !== null && cur === norm;
    const isPending = sending && normMode(st.mode) === norm;
    const isReachable = reachable.includes(norm);
    const btn = keepClicks(el('button', 'mode-btn', isPending ? '...' : m.label));
    btn.type = 'button';
    if (isCurrent) btn.classList.add('current');
    if (isPending) btn.classList.add('pending');
    if (!isCurrent && !isReachable) {
      btn.classList.add('muted');
      btn.title = note !== '' ? note : cur !== null ? MODE_UNREACHABLE_TITLE : MODE_UNKNOWN_TITLE;
    }
    btn.disabled = isCurrent || !isReachable || sending;
    btn.addEventListener('click', () => changeMode(s.id, m.mode));
    row.appendChild(btn);
  }
  return row;
}

// A mode change does not mark the session attended: it answers nothing.
function changeMode(id, mode) {
  if (phaseOf(modeStatus, id) === 'sending') return;
  modeStatus.set(id, { phase: 'sending', mode, error: '' });
  refreshQuestionUi();
  invokeStrict('set_mode', { id, mode }).then(
    () => {
      // Only now is it shown as current, before any snapshot reports it.
      modeConfirmed.set(id, mode);
      modeStatus.delete(id);
      refreshQuestionUi();
    },
    (err) => {
      modeStatus.set(id, { phase: 'error', mode, error: rejectionText(err) });
      refreshQuestionUi();
    });
}

// ---------------------------------------------------------------------------------------------
// Silhouette: the window is transparent, so the page alone cuts the notch's outline.

let shapeW = COLLAPSED_W;
let shapeFrom = COLLAPSED_W;
let shapeTo = COLLAPSED_W;
let shapeStart = 0;
let shapeDur = 0;
let barInset = '';
let listInset = -1;

const round2 = (n) => Math.round(n * 100) / 100;
const fmt = (n) => String(round2(n) + 0);  // "+ 0" turns a negative zero into a plain 0
const pt = (x, y) => fmt(x) + ',' + fmt(y);

function slantFor(h) {
  return Math.max(8, Math.min(40, 0.14 * h));
}

function bottomRadiusFor(h) {
  return Math.min(18, h / 12 + 12);
}

// The open outline: down the left wall, along the bottom, up the right wall; no top edge.
function notchWallsData(w, h, x0 = 0) {
  const rTop = Math.max(0, Math.min(R_TOP, h, w / 2));
  const slant = Math.min(slantFor(h), Math.max(0, w / 2 - rTop - 1));
  const run = slant;
  const drop = Math.max(0, h - rTop);
  const len = Math.sqrt(run * run + drop * drop);
  const rBot = Math.max(0, Math.min(bottomRadiusFor(h), len, Math.max(0, w / 2 - rTop - slant)));
  const dx = len > 0 ? run / len : 0;
  const dy = len > 0 ? drop / len : 1;
  const p1x = x0 + rTop + slant;
  const p2x = x0 + w - rTop - slant;
  return [
    'M ' + pt(x0, 0),
    'A ' + pt(rTop, rTop) + ' 0 0 1 ' + pt(x0 + rTop, rTop),
    'L ' + pt(p1x - dx * rBot, h - dy * rBot),
    'Q ' + pt(p1x, h) + ' ' + pt(p1x + rBot, h),
    'L ' + pt(p2x - rBot, h),
    'Q ' + pt(p2x, h) + ' ' + pt(p2x + dx * rBot, h - dy * rBot),
    'L ' + pt(x0 + w - rTop, rTop),
    'A ' + pt(rTop, rTop) + ' 0 0 1 ' + pt(x0 + w, 0),
  ].join(' ');
}

function notchPathData(w, h, x0 = 0) {
  return notchWallsData(w, h, x0) + ' Z';
}

function applyShape(surface) {
  const box = surface.getBoundingClientRect();
  if (box.width <= 0 || box.height <= 0) return;
  const w = Math.min(shapeW, box.width);
  const x0 = round2((box.width - w) / 2);
  surface.style.clipPath = "path('" + notchPathData(w, box.height, x0) + "')";
  if (surface === pill) setBarInset(x0);
}

// The bar's contents stay inside the walls at the bottom of the bar and ride the painted edge.
function setBarInset(x0) {
  const v = Math.round(x0 + R_TOP + slantFor(BAR_H)) + 'px';
  if (v === barInset) return;
  barInset = v;
  pill.style.setProperty('--bar-inset', v);
}

// The wall's position at the very bottom of a panel of height h: the worst case for any row.
// Rounded to micro-pixels first, so floating-point noise in the slant never costs a whole pixel.
function listInsetFor(h) {
  return Math.ceil(Math.round((R_TOP + slantFor(h)) * 1e6) / 1e6);
}

function setListInset(h) {
  const v = listInsetFor(h);
  if (v === listInset) return;
  listInset = v;
  panelList.style.paddingLeft = v + 'px';
  panelList.style.paddingRight = v + 'px';
}

function applyPanelShape() {
  if (panel.hidden) return;
  applyShape(panel);
  setListInset(panelH > 0 ? panelH : PANEL_MAX_H);
}

// Only the open notch shows the status word, so it arrives with the widening rather than before it.
function syncOpenClass() {
  pill.classList.toggle('open', shapeW >= COLLAPSED_W + STATUS_SLOT);
}

function setShapeW(w) {
  if (w === shapeW) return;
  shapeW = w;
  // Both surfaces together, so the bar is never cut at an old width.
  applyShape(pill);
  if (!panel.hidden) applyShape(panel);
  syncOpenClass();
}

function fullShapeW() {
  const w = pill.getBoundingClientRect().width;
  return w > 0 ? w : COLLAPSED_W;
}

function animateShape(to, ms) {
  const target = Math.max(1, Math.round(to));
  if (reducedMotion() || ms <= 0) {
    shapeDur = 0;
    setShapeW(target);
    syncBeam();
    return;
  }
  shapeFrom = shapeW;
  shapeTo = target;
  shapeStart = performance.now();
  shapeDur = ms;
  syncBeam();
}

function shapeAnimating() {
  return shapeDur > 0 && performance.now() < shapeStart + shapeDur;
}

function stepShape() {
  if (shapeDur <= 0) return;
  const p = (performance.now() - shapeStart) / shapeDur;
  if (p >= 1) {
    shapeDur = 0;
    setShapeW(shapeTo);
    return;
  }
  const q = Math.max(0, p);
  const eased = shapeTo > shapeFrom ? 1 - (1 - q) * (1 - q) : q * q;
  setShapeW(Math.round(shapeFrom + (shapeTo - shapeFrom) * eased));
}

// The edge frame timer (33 ms). It steps the width animation before anything of the frame is
// painted, and runs only while something on the edge moves.
let frameTimer = null;

function frameNeeded() {
  // Until its last step has run, an animation still owes the surfaces their final width.
  return shapeDur > 0;
}

function syncBeam() {
  if (frameNeeded()) {
    if (frameTimer === null) frameTimer = setInterval(edgeFrame, FRAME_MS);
  } else if (frameTimer !== null) {
    clearInterval(frameTimer);
    frameTimer = null;
  }
}

function edgeFrame() {
  stepShape();
  if (!frameNeeded() && frameTimer !== null) {
    clearInterval(frameTimer);
    frameTimer = null;
  }
}

function onWindowResize() {
  // The window's width changed under an open notch.
  if (uiExpanded && !shapeAnimating()) setShapeW(fullShapeW());
  applyShape(pill);
  applyPanelShape();
  if (revealArmed) startReveal();
  else if (panel.classList.contains('opening')) panel.style.setProperty('--reveal-h', panelBoxH() + 'px');
}

window.addEventListener('resize', onWindowResize);

if (typeof ResizeObserver === 'function') {
  const shapes = new ResizeObserver((entries) => {
    for (const entry of entries) {
      if (entry.target === panel && panel.hidden) continue;
      applyShape(entry.target);
    }
  });
  shapes.observe(pill);
  shapes.observe(panel);
}

// ---------------------------------------------------------------------------------------------
// Panel height, reveal, expand and collapse

let uiExpanded = false;
let panelH = 0;
let revealArmed = false;
let revealWaited = 0;
let armTimer = null;
let endTimer = null;

function panelBoxH() {
  return panel.getBoundingClientRect().height;
}

// Reads only the children: each is sized by its own content, so the result is the same whether the
// window is still 44 px tall or already open, and the height can fall as well as rise.
function listContentExtent() {
  const cs = getComputedStyle(panelList);
  const kids = panelList.children;
  let sum = (parseFloat(cs.paddingTop) || 0) + (parseFloat(cs.paddingBottom) || 0);
  for (const kid of kids) sum += kid.offsetHeight;
  const gap = parseFloat(cs.rowGap) || 0;
  if (kids.length > 1) sum += gap * (kids.length - 1);
  return Math.ceil(sum);
}

function syncPanelHeight() {
  if (!uiExpanded) return;
  setListInset(MEASURE_H);
  const target = Math.max(PANEL_MIN_H, Math.min(PANEL_MAX_H, BAR_H + listContentExtent()));
  const changed = target !== panelH;
  panelH = target;
  // Never wider than the measured inset, so a row can only widen and never wrap after measuring.
  setListInset(panelH);
  if (changed) invoke('set_expanded', { expanded: true, height: panelH });
}

function clearRevealTimers() {
  if (armTimer !== null) clearTimeout(armTimer);
  if (endTimer !== null) clearTimeout(endTimer);
  armTimer = null;
  endTimer = null;
}

function expand() {
  if (uiExpanded) return;
  uiExpanded = true;
  // Before anything is painted, so a notch that stood aside comes to the front first.
  syncCover();
  clearRevealTimers();
  panelH = 0;  // this opening sends exactly one height request
  panel.hidden = false;
  panel.classList.remove('shutting', 'opening');
  panel.style.setProperty('--reveal-h', BAR_H + 'px');
  panel.classList.add('reveal', 'veiled');
  applyPanelShape();
  renderPanel();
  pill.classList.add('bare');
  syncBeam();
  revealArmed = true;
  revealWaited = 0;
  armReveal();
  kickAnim();
}

// Waits for the tall window: the reveal starts at the first resize, at the first check that finds the
// box tall enough, or after 600 ms at the latest.
function armReveal() {
  armTimer = setTimeout(() => {
    armTimer = null;
    revealWaited += REVEAL_ARM_MS;
    if (revealArmed && panelBoxH() < panelH && revealWaited < REVEAL_ARM_MAX_MS) armReveal();
    else startReveal();
  }, REVEAL_ARM_MS);
}

function startReveal() {
  if (!revealArmed) return;
  revealArmed = false;
  if (armTimer !== null) clearTimeout(armTimer);
  armTimer = null;
  if (!uiExpanded) return;
  panel.classList.add('opening');
  panel.classList.remove('veiled');
  void panel.offsetHeight;  // the pinned 44 px mask must be in force before it is retargeted
  panel.style.setProperty('--reveal-h', panelBoxH() + 'px');
  animateShape(fullShapeW(), REVEAL_OPEN_MS);
  endTimer = setTimeout(() => {
    endTimer = null;
    if (!uiExpanded) return;
    panel.classList.remove('reveal', 'opening');
    panel.style.removeProperty('--reveal-h');
  }, REVEAL_OPEN_MS + REVEAL_CLEANUP_MS);
}

// Where the growing edge is now: the mask's computed height, while a reveal is on.
function revealEdgeH() {
  const box = panelBoxH();
  if (!panel.classList.contains('reveal')) return box;
  const cs = getComputedStyle(panel);
  const size = cs.maskSize || cs.webkitMaskSize || '';
  const px = size.match(/-?\d*\.?\d+(?:e[-+]?\d+)?px/gi);
  if (!px) return box;
  const h = parseFloat(px[px.length - 1]);
  return h > 0 ? Math.min(h, box) : box;
}

function collapse() {
  if (!uiExpanded) return;
  uiExpanded = false;
  clearRevealTimers();
  revealArmed = false;
  // A close during an opening turns around where the edge is.
  const from = revealEdgeH();
  panel.classList.remove('opening');
  panel.classList.add('reveal');
  panel.style.setProperty('--reveal-h', from + 'px');
  void panel.offsetHeight;
  panel.classList.add('shutting', 'veiled');
  panel.style.setProperty('--reveal-h', BAR_H + 'px');
  animateShape(COLLAPSED_W, REVEAL_CLOSE_MS);
  endTimer = setTimeout(() => {
    endTimer = null;
    if (uiExpanded) return;
    panel.hidden = true;
    panel.classList.remove('reveal', 'shutting', 'veiled');
    panel.style.removeProperty('--reveal-h');
    pill.classList.remove('bare');
    panelH = 0;
    invoke('set_expanded', { expanded: false, height: null });
    // Last, so the notch stands aside for a listed application only once nothing is painted below the bar.
    syncCover();
    kickAnim();
    syncBeam();
  }, REVEAL_CLOSE_MS + SHRINK_DELAY_MS);
}

function togglePanel() {
  if (uiExpanded) collapse();
  else expand();
}

// ---------------------------------------------------------------------------------------------
// Shared animation timer (120 ms). Intervals, not display-refresh callbacks: the web view suspends
// those for an unfocused overlay window.
//
// Whatever the frame animates registers a painter here. A painter draws its frame for the clock t
// (seconds) and returns true while it has something on screen that moves; the interval stops as soon
// as none has, so an idle notch costs nothing.
const animPainters = [];
let animTimer = null;

function animFrame() {
  const t = performance.now() / 1000;
  let moving = false;
  for (const paint of animPainters) if (paint(t)) moving = true;
  if (!moving && animTimer !== null) {
    clearInterval(animTimer);
    animTimer = null;
  }
}

function kickAnim() {
  if (animTimer !== null) return;
  animTimer = setInterval(animFrame, ANIM_MS);
  animFrame();
}

// ---------------------------------------------------------------------------------------------
// Start

if (SHELL === null) {
  document.body.classList.add('mock');
  selectedId = 'mock-claude';
}
if (reducedMotionQuery !== null) reducedMotionQuery.addEventListener('change', () => syncBeam());
if (darkQuery !== null) {
  darkQuery.addEventListener('change', () => {
    if (config.theme !== 'light' && config.theme !== 'dark') applyTheme();
  });
}
applyTheme();
syncOpenClass();
applyShape(pill);
invoke('get_config')
  .then((c) => applyConfig(c))
  .then(() => invoke('get_state'))
  .then((s) => applyState(s));
if (shellListen) {
  listen('state', (payload) => applyState(payload));
  listen('foreground', (payload) => onForeground(payload));
} else {
  // Not on the cover list, so the menu has an application to offer.
  lastForeground = { exe: 'chrome.exe', label: 'Google Chrome' };
}
kickAnim();

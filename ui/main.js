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
// The voice note names Windows only where the page runs on it; the web view's user agent says which system that is.
const ON_WINDOWS = /\bWindows\b/.test(navigator.userAgent);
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

// The longest a call may take before the page gives up on it. The slowest real ones stay well below:
// a mode switch stops pressing keys after 20 s, and a long typed answer is typed only after the daemon
// has timed out. A call that never answers would otherwise leave its control "sending" for good.
const CALL_LIMIT_MS = 60000;
const CALL_GAVE_UP =
  'Kavel got no answer to this within 60 seconds. It may still have been done: check the session before trying again.';

// Text with half an emoji (a lone surrogate, from a cut paste or a broken transcript) is not valid
// Unicode and the native side cannot read the message it sits in; each lone half becomes U+FFFD.
function wellFormedText(text) {
  let out = '';
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0xd800 || c > 0xdfff) continue;
    const next = i + 1 < text.length ? text.charCodeAt(i + 1) : 0;
    if (c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
      i++;
      continue;
    }
    out += text.slice(from, i) + '\ufffd';
    from = i + 1;
  }
  return from === 0 ? text : out + text.slice(from);
}

function wellFormed(value) {
  if (typeof value === 'string') return wellFormedText(value);
  if (Array.isArray(value)) return value.map(wellFormed);
  if (typeof value !== 'object' || value === null) return value;
  const out = {};
  for (const [k, v] of Object.entries(value)) out[wellFormedText(k)] = wellFormed(v);
  return out;
}

// The call itself, with well-formed arguments; a bridge that throws gives a rejected promise.
function callShell(cmd, args) {
  const sent = wellFormed(args === undefined ? {} : args);
  try {
    return Promise.resolve(shellInvoke ? shellInvoke(cmd, sent) : mockInvoke(cmd, sent));
  } catch (err) {
    return Promise.reject(err);
  }
}

// For the calls whose failure the user must see: the rejection (the command's error text) reaches
// the caller unchanged, and a call that has not answered within the limit is rejected with a text of
// its own (a late answer is then only logged).
function invokeStrict(cmd, args) {
  return new Promise((resolve, reject) => {
    let open = true;
    const limit = setTimeout(() => {
      open = false;
      reject(CALL_GAVE_UP);
    }, CALL_LIMIT_MS);
    const settle = (done) => (value) => {
      if (!open) {
        console.log('invoke ' + cmd + ' answered after the page had given up on it');
        return;
      }
      open = false;
      clearTimeout(limit);
      done(value);
    };
    callShell(cmd, args).then(settle(resolve), settle(reject));
  });
}

// For everything else: a failure is only logged and the promise resolves with nothing. A call the page
// waits on (the start waits for the settings before it asks for the state) is given up on like a strict
// one; the others, whose answers nothing waits for, finish when they do and cost no timer meanwhile.
function invoke(cmd, args, waitedOn = false) {
  return (waitedOn ? invokeStrict(cmd, args) : callShell(cmd, args)).catch((err) => {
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

// The shell puts the stored theme on the root element before this script runs; it holds until the
// settings arrive.
let config = {
  name: '', voiceUri: '', style: 'standard', muted: false,
  theme: document.documentElement.getAttribute('data-theme') || 'system', petAlways: false, remindMins: 5,
  coverApps: [],
};

// What the user is in the middle of survives the rebuild of the list every few seconds, so it lives
// here, keyed by session id or input key, and never in the markup.
const drafts = new Map();          // input key -> text typed so far
const textStatus = new Map();      // input key -> { phase, error }
const revealed = new Map();        // input key -> true once its Reply button was pressed
const questionStatus = new Map();  // session id -> { phase, optionIndex, error }
const modeStatus = new Map();      // session id -> { phase, mode, error }
const modeConfirmed = new Map();   // session id -> { mode, grace } last confirmed by set_mode, until a snapshot settles it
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
  announce();
  loadPet(textOf(state.pet) || PET_DEFAULT);
  pruneTables();
  updateCollapsed();
  if (uiExpanded) renderUnlessBusy();
  kickAnim();
  syncBeam();
}

function pruneTables() {
  for (const [id, st] of questionStatus) {
    if (st.phase === 'sending') continue;
    if (shownQuestionIdentity(id) !== st.identity) questionStatus.delete(id);
  }
  const top = new Map(topSessions().map((s) => [s.id, s]));
  if (selectedId !== null && !top.has(selectedId)) selectedId = null;
  for (const [id, confirmed] of modeConfirmed) {
    const s = top.get(id);
    // Agreeing, the snapshot takes over (the native side makes it follow a change at once); one that
    // reports another mode wins, since the session may have been switched in its terminal since. The
    // first snapshot after the change may have been built just before it, so it is let pass once.
    if (!s || normMode(s.mode) === normMode(confirmed.mode) || confirmed.grace === 0) modeConfirmed.delete(id);
    else confirmed.grace--;
  }
  for (const [id, st] of modeStatus) if (!top.has(id) && st.phase !== 'sending') modeStatus.delete(id);
}

// Writes that would change nothing are not made: a snapshot comes every 3 s, and a text written again is
// laid out and painted again even when it reads the same.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function setAttr(node, name, value) {
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

function updateCollapsed() {
  setText($('status'), statusWord());
  setText($('session-count'), sessionCountText());
  updateBattery();
}

function updateBattery() {
  const el = $('battery');
  const b = state.battery;
  if (!isObject(b) || typeof b.percent !== 'number' || !Number.isFinite(b.percent)) {
    if (!el.hidden) el.hidden = true;
    return;
  }
  const pct = Math.min(100, Math.max(0, Math.round(b.percent)));
  const charging = b.charging === true;
  if (el.hidden) el.hidden = false;
  el.classList.toggle('charging', charging);
  el.classList.toggle('bat-warn', pct >= 20 && pct < 50);
  el.classList.toggle('bat-crit', pct < 20);
  setAttr($('battery-fill'), 'width', String(Math.round(16 * pct) / 100));
  setText($('battery-pct'), pct + '%');
  setAttr(el, 'aria-label', 'Battery ' + pct + ' percent' + (charging ? ', charging' : ''));
}

// ---------------------------------------------------------------------------------------------
// Settings and theme

function normalizeRemindMins(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 5;
  const m = Math.round(value);
  return REMIND_CHOICES.includes(m) ? m : 5;
}

// The native side refuses a whole record that holds a longer name, voice, style or theme, or a longer
// cover-list name: the page never holds one, or every later save would be refused with it.
const SETTING_MAX_CHARS = 1000;
const COVER_EXE_MAX_CHARS = 260;

function charCount(text) {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

function cutToChars(text, max) {
  if (text.length <= max) return text;
  let out = '';
  let n = 0;
  for (const c of text) {
    if (n++ === max) break;
    out += c;
  }
  return out;
}

function normalizeCoverApps(value) {
  const out = [];
  const seen = new Set();
  for (const entry of listOf(value)) {
    if (!isObject(entry) || typeof entry.exe !== 'string') continue;
    const exe = entry.exe.trim().toLowerCase();
    if (exe === '' || seen.has(exe) || charCount(exe) > COVER_EXE_MAX_CHARS) continue;
    seen.add(exe);
    const label = textOf(entry.label).trim();
    out.push({ exe, label: label || exe });
  }
  return out;
}

function normalizeConfig(c) {
  const voiceUri = textOf(c.voiceUri);
  return {
    name: cutToChars(textOf(c.name), SETTING_MAX_CHARS),
    // A cut identifier would name no voice: the default one stands in.
    voiceUri: charCount(voiceUri) > SETTING_MAX_CHARS ? '' : voiceUri,
    style: c.style === 'pidgin' ? 'pidgin' : 'standard',
    muted: c.muted === true,
    theme: c.theme === 'light' || c.theme === 'dark' ? c.theme : 'system',
    petAlways: c.petAlways === true,
    remindMins: normalizeRemindMins(c.remindMins),
    coverApps: normalizeCoverApps(c.coverApps),
  };
}

function copyConfig(c) {
  return { ...c, coverApps: c.coverApps.map((app) => ({ ...app })) };
}

let savedConfig = copyConfig(config);  // the record the settings file holds, as far as the page knows
let savesSent = 0;
let saveRefusal = null;                 // why the newest save was refused, until the menu has shown it
let saveRefusalShown = false;

// Always the whole record: the native side refuses one with a key missing. The native side answers the
// records in the order they were sent, and each one replaces the last; when the newest is refused, the
// page goes back to the last one saved. Kept, a refused value would be sent again with every later
// change, and each of those refused with it.
function saveConfig() {
  const record = copyConfig(config);
  const seq = ++savesSent;
  callShell('set_config', record).then(() => {
    savedConfig = record;
    if (seq === savesSent && saveRefusal !== null) {
      saveRefusal = null;
      rebuildMenu();
    }
  }, (err) => {
    console.error('invoke set_config failed:', err);
    // A newer record is on its way and decides.
    if (seq === savesSent) refuseSave(err);
  });
}

function refuseSave(err) {
  const why = String(err instanceof Error ? err.message : err);
  saveRefusal = 'Not saved: ' + why + '. Back to the settings saved before.';
  saveRefusalShown = false;
  const was = config;
  useConfig(copyConfig(savedConfig));
  if (config.muted && voiceState === 'speaking') endVoice();
  if (config.remindMins !== was.remindMins) remindIntervalChanged();
  kickAnim();
  rebuildMenu();
  if (!menu.hidden) {
    const note = menu.querySelector('.save-failed');
    if (note) note.scrollIntoView({ block: 'nearest' });
  }
}

// Puts a settings record in force: the page's copy and everything that follows from it at once.
function useConfig(next) {
  config = next;
  syncCover();
  speech.setVoice(config.voiceUri);
  speech.setMuted(config.muted);
  syncVoiceButtons();
  applyTheme();
}

function applyConfig(c) {
  if (!isObject(c)) return;
  useConfig(normalizeConfig(c));
  savedConfig = copyConfig(config);
  // Once in the page's life: the very first start has no name yet.
  if (!firstRunChecked) {
    firstRunChecked = true;
    if (config.name === '') openNamePrompt();
  }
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
  const was = resolvedTheme;
  resolvedTheme = resolveTheme(config.theme);
  setAttr(document.documentElement, 'data-theme', resolvedTheme);
  readHairline();
  syncBeam();
  if (uiExpanded) {
    // The rows' canvases are drawn in the theme's colours: a new theme renews every row.
    if (resolvedTheme !== was) renderWhole = true;
    renderUnlessBusy();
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
  if (!isObject(payload) || typeof payload.exe !== 'string') return;
  if (payload.exe === '') {
    // In front is something the native side cannot name (the bare desktop, a window that names no
    // process): on no cover list, and the application before it is no longer the one in front.
    lastForeground = null;
  } else {
    const exe = payload.exe.toLowerCase();
    lastForeground = { exe, label: typeof payload.label === 'string' && payload.label !== '' ? payload.label : exe };
  }
  syncCover();
  // Its switch offering the application in front named the previous one.
  rebuildMenu();
}

// ---------------------------------------------------------------------------------------------
// Focus, and what holds the panel open. A rebuild never takes the focused field out of the document:
// the new list keeps that very element, so the focus, the caret and a composition in progress stay
// where the user left them, and the next keystrokes still land in it.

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

// Text the user typed and has not sent yet, in a field on screen (a send still in flight counts: its
// text may yet come back with an error). A draft whose field is not shown (its row left the list, its
// composer was closed) is kept for when it comes back, but holds nothing.
function unsentTextOnScreen() {
  if (panel.hidden) return false;
  for (const field of panelList.querySelectorAll('input, textarea')) {
    const draft = drafts.get(field.dataset.inputKey);
    if (typeof draft === 'string' && draft.trim() !== '') return true;
  }
  return false;
}

// An answer, a line or a mode change the page is still waiting for: its outcome has to be seen.
function actionInFlight() {
  for (const table of [questionStatus, textStatus, modeStatus]) {
    for (const st of table.values()) if (st.phase === 'sending') return true;
  }
  return false;
}

// Escape and the menu's own close leave the panel open while the user is at a field.
function holdingText() {
  return focusedField() !== null || unsentTextOnScreen();
}

// With the window's focus gone the user has turned to other work: a focused field alone no longer
// holds the panel, only what would be lost or not be seen.
function holdsAway() {
  return unsentTextOnScreen() || actionInFlight();
}

let windowFocused = typeof document.hasFocus === 'function' ? document.hasFocus() : true;

// A finished action repaints its control. When the window lost the focus meanwhile (the typing road
// brings the session's terminal to the front), a success lets the panel get out of the way; a failure
// keeps it open, so its message is seen.
function afterAction(succeeded) {
  refreshQuestionUi();
  if (succeeded && !windowFocused && uiExpanded && menu.hidden && !holdsAway()) collapse();
}

// Session ids can be Windows paths full of backslashes, so fields are found by comparing keys, never
// through a selector built from one.
function findField(key, root = panelList) {
  for (const el of root.querySelectorAll('input, textarea')) if (el.dataset.inputKey === key) return el;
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
  if (!uiExpanded) {
    pendingRender = false;
    endPointerHold();
    return;
  }
  const built = buildEntries(true);
  if (holdForPointer(built.entries)) return;
  pendingRender = false;
  renderPanel(built);
}

// A rebuild the user did not cause waits while a mouse button is down (replacing the pressed element
// would lose the click), and for a short while when it would move what the pointer is over.
function renderUnlessBusy() {
  pendingRender = true;
  flushPendingRender();
}

// A rebuild the user caused: it renders from the current state, so it discharges a pending one. The
// user has moved on from a note about a field that closed.
function refreshQuestionUi() {
  if (!uiExpanded) return;
  pendingRender = false;
  fieldGoneNote = null;
  renderPanel();
  kickAnim();
}

document.addEventListener('mousedown', () => {
  mouseHeld = true;
}, true);
document.addEventListener('mouseup', () => {
  mouseHeld = false;
  setTimeout(flushPendingRender, 0);
}, true);
window.addEventListener('focus', () => {
  windowFocused = true;
});
window.addEventListener('blur', () => {
  windowFocused = false;
  mouseHeld = false;
});

// ---------------------------------------------------------------------------------------------
// Presses on what moved. The list is rebuilt by every snapshot, and a row that grows or jumps above the
// pointer moves another session's controls under it. A control that acts on a session takes a press
// only once it has stood where it is drawn for STILL_MS: a person needs about a quarter second to
// notice that something changed and as long again to hold back a press already on its way; 0.8 s
// leaves room over that, and is still less than it takes to read a new control and aim at it, so a
// press that was meant is seldom the one refused.
const STILL_MS = 800;
// The list's side inset follows the panel's height by a pixel or two, which no one sees as a move;
// the gaps between controls are wider.
const STILL_SLACK_PX = 3;
// A snapshot that would move what the pointer is over waits this long at most, so a press already on
// its way lands first and the list is never more than one snapshot behind (they come every 3 s).
const POINTER_HOLD_MS = 2000;
const POINTER_HOLD_TICK_MS = 100;

let controlPlaces = new Map();   // place key of a control -> { x, y, since } where its centre stands
let pressedControl = null;       // { btn, counts } for the press under way
let pointerAt = null;            // the pointer's place in the window, while it moves over the list
let heldSince = null;            // when a snapshot's rebuild was first held back for the pointer
let holdTimer = null;

function placeOn(rec, btn, now) {
  const r = btn.getBoundingClientRect();
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  const still = rec !== undefined && r.width > 0 && Math.abs(rec.x - x) <= STILL_SLACK_PX && Math.abs(rec.y - y) <= STILL_SLACK_PX;
  return still ? rec : { x, y, since: now };
}

// Looked at after every rebuild, scroll and resize and at the end of the opening: the controls on
// screen now, each from when it came to stand where it is.
function noteControlPlaces() {
  const now = performance.now();
  const next = new Map();
  for (const btn of panelList.querySelectorAll('[data-place-key]')) {
    const key = btn.dataset.placeKey;
    next.set(key, placeOn(controlPlaces.get(key), btn, now));
  }
  controlPlaces = next;
}

// A control that acts on a session: the place key names what it does (for which session, which
// question, which option), so the same control rebuilt in the same place has stood there all along.
function actOnStill(btn, placeKey, act) {
  btn.dataset.placeKey = placeKey;
  btn.addEventListener('click', (event) => {
    // A key press on a focused button (detail 0) was aimed by the focus, not by the pointer.
    if (event.detail !== 0 && (pressedControl === null || pressedControl.btn !== btn || !pressedControl.counts)) return;
    act();
  });
  return btn;
}

// Judged at the press, looking once more at where the control is: a move no rebuild made (a
// transition, a late layout) counts too. A refused press keeps the focus where it was.
panelList.addEventListener('mousedown', (event) => {
  const btn = event.target instanceof Element ? event.target.closest('[data-place-key]') : null;
  if (btn === null) {
    pressedControl = null;
    return;
  }
  const now = performance.now();
  const rec = placeOn(controlPlaces.get(btn.dataset.placeKey), btn, now);
  controlPlaces.set(btn.dataset.placeKey, rec);
  pressedControl = { btn, counts: now - rec.since >= STILL_MS };
  if (!pressedControl.counts) event.preventDefault();
}, true);
panelList.addEventListener('scroll', noteControlPlaces, true);
// The list slides into place as the panel opens.
panelList.addEventListener('transitionend', noteControlPlaces);
panelList.addEventListener('transitioncancel', noteControlPlaces);
window.addEventListener('resize', () => {
  if (uiExpanded) noteControlPlaces();
});

document.addEventListener('mousemove', (event) => {
  pointerAt = { x: event.clientX, y: event.clientY };
}, true);
panelList.addEventListener('mouseleave', () => {
  pointerAt = null;
  flushPendingRender();
});

// The child of the list the pointer is over, or null.
function entryUnderPointer() {
  if (pointerAt === null || panel.hidden) return null;
  const hit = document.elementFromPoint(pointerAt.x, pointerAt.y);
  const path = hit ? pathTo(hit, panelList) : null;
  return path ? path[path.length - 1] : null;
}

// Whether the new list changes anything from the top down to the entry under the pointer: where an
// entry stands depends only on the ones above it.
function movesUnderPointer(next) {
  const entry = entryUnderPointer();
  if (entry === null) return false;
  const kept = [...panelList.childNodes].filter((n) => n !== statsControls);
  const fresh = [...next.childNodes];
  const at = kept.indexOf(entry);
  return kept.slice(0, at + 1).some((n, i) => fresh[i] === undefined || !sameShown(n, fresh[i]));
}

// True while the rebuild waits for the pointer: until it leaves the list, or POINTER_HOLD_MS.
function holdForPointer(next) {
  const now = performance.now();
  if (heldSince !== null && now - heldSince >= POINTER_HOLD_MS) return false;
  if (!movesUnderPointer(next)) return false;
  if (heldSince === null) heldSince = now;
  if (holdTimer === null) {
    holdTimer = setInterval(() => {
      if (performance.now() - heldSince >= POINTER_HOLD_MS) flushPendingRender();
    }, POINTER_HOLD_TICK_MS);
  }
  return true;
}

function endPointerHold() {
  heldSince = null;
  if (holdTimer !== null) clearInterval(holdTimer);
  holdTimer = null;
}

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

let runIcons = [];               // running row icons in the list: { canvas, kind }
const iconKinds = new WeakMap();  // row icon canvas -> the agent kind it draws

function iconCanvas(mode, kind) {
  const c = el('canvas', 'icon');
  c.width = 16;
  c.height = 16;
  c.dataset.mode = mode;
  iconKinds.set(c, textOf(kind));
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
  // The mute button and the battery follow once the list is in place (placeStatsControls).
  return row;
}

// The one pair of controls moves into the stats row on screen, and stays where it is when that row is
// the same one as before.
function placeStatsControls() {
  const row = panelList.querySelector('.stats-row');
  if (row !== null && statsControls.parentNode !== row) row.appendChild(statsControls);
}

function composerBusy(id) {
  const text = textStatus.get('text:' + id);
  const mode = modeStatus.get(id);
  return (text !== undefined && text.phase === 'sending') || (mode !== undefined && mode.phase === 'sending');
}

function onRowClick(row, id, event) {
  if (!row.classList.contains('selectable')) return;
  if (event.target.closest('button, input, textarea, .chips, .question')) return;
  let opened = false;
  if (selectedId === id) {
    if (composerBusy(id)) return;
    selectedId = null;
  } else {
    selectedId = id;
    opened = true;
  }
  refreshQuestionUi();
  if (opened) setTimeout(() => restoreFocus('text:' + id), 0);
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
  else if (!isObject(s.pendingQuestion) && (s.awaitingInput === true || waitsInTerminal(s))) {
    row.appendChild(buildReply('text:' + s.id, s, 'Type a reply'));
  }

  if (s.anyLive === true) {
    row.classList.add('selectable');
    if (selectedId === s.id) row.classList.add('selected');
  }
  // On every row, live or not: a row kept around a focused field takes the new one's classes but keeps
  // its own listener, so the listener reads the class when clicked.
  row.addEventListener('click', (event) => onRowClick(row, s.id, event));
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

// The nodes from `node` up to the child of `root` it sits in, or null when it is not inside `root`.
function pathTo(node, root) {
  const path = [];
  for (let n = node; n !== null && n !== root; n = n.parentNode) path.push(n);
  return path.length > 0 && path[path.length - 1].parentNode === root ? path : null;
}

function copyAttributes(from, to) {
  for (const { name } of [...to.attributes]) if (!from.hasAttribute(name)) to.removeAttribute(name);
  for (const { name, value } of from.attributes) setAttr(to, name, value);
}

// Puts the fresh parent's children into the kept one, the kept child taking its fresh counterpart's
// place; the kept child stays in the document throughout.
function adoptChildren(kept, fresh, keptChild, freshChild) {
  for (const c of [...kept.childNodes]) if (c !== keptChild) c.remove();
  let before = true;
  for (const c of [...fresh.childNodes]) {
    if (c === freshChild) before = false;
    else if (before) kept.insertBefore(c, keptChild);
    else kept.appendChild(c);
  }
}

// Moves the new list into the panel around the focused field: the field and the boxes it sits in stay
// the same elements and take the new ones' attributes and other contents. Their listeners are the ones
// built for the same input key, so they still hold. False when the new list has no such field, or has
// it in another kind of place; the list is then replaced whole.
function graftAroundField(field, next) {
  const fresh = findField(field.dataset.inputKey, next);
  const keptPath = pathTo(field, panelList);
  const freshPath = fresh ? pathTo(fresh, next) : null;
  if (!keptPath || !freshPath || keptPath.length !== freshPath.length) return false;
  if (keptPath.some((n, i) => n.tagName !== freshPath[i].tagName)) return false;
  keptPath.forEach((n, i) => copyAttributes(freshPath[i], n));
  // The value changes only when the page itself changed the draft (a send cleared it), never under typing.
  if (field.value !== fresh.value) field.value = fresh.value;
  for (let i = 1; i < keptPath.length; i++) adoptChildren(keptPath[i], freshPath[i], keptPath[i - 1], freshPath[i - 1]);
  adoptChildren(panelList, next, keptPath[keptPath.length - 1], freshPath[freshPath.length - 1]);
  return true;
}

// Whether two nodes of the list show the same: the same elements with the same attributes, texts and field
// values. A canvas is judged by what it is for (its class, its icon's mode and kind), since its size is
// set when it is drawn; the pair of stats controls is left out, as it moves into whichever row is shown.
function sameShown(a, b) {
  if (a.nodeType !== b.nodeType || a.nodeName !== b.nodeName) return false;
  if (a.nodeType !== Node.ELEMENT_NODE) return a.nodeValue === b.nodeValue;
  const canvas = a.nodeName === 'CANVAS';
  if (canvas && iconKinds.get(a) !== iconKinds.get(b)) return false;
  const shownAttrs = (n) => [...n.attributes].filter((x) => !canvas || !['width', 'height', 'style'].includes(x.name));
  const aa = shownAttrs(a);
  if (aa.length !== shownAttrs(b).length) return false;
  for (const x of aa) if (b.getAttribute(x.name) !== x.value) return false;
  if ((a.nodeName === 'INPUT' || a.nodeName === 'TEXTAREA') && a.value !== b.value) return false;
  const ak = [...a.childNodes].filter((n) => n !== statsControls);
  const bk = [...b.childNodes].filter((n) => n !== statsControls);
  return ak.length === bk.length && ak.every((n, i) => sameShown(n, bk[i]));
}

// Puts the new list in place child by child: a child that shows the same as the one in its place stays
// as it is, so nothing of it is laid out or painted again. A snapshot every 3 s mostly changes only the
// rows' ages, which the rows show by the minute.
function patchList(next) {
  const fresh = [...next.childNodes];
  const kept = [...panelList.childNodes].filter((n) => n !== statsControls);
  fresh.forEach((node, i) => {
    const old = kept[i];
    if (old === undefined) panelList.appendChild(node);
    else if (!sameShown(old, node)) panelList.replaceChild(node, old);
  });
  for (const old of kept.slice(fresh.length)) old.remove();
}

// Set for a rebuild that must renew every row, so each canvas is drawn afresh (a theme change).
let renderWhole = false;

// The first `max` of `list`; `kept`, when it is further down, takes the last place instead, so what the
// user is typing in never leaves the shown rows while its session is listed.
function firstShown(list, max, kept) {
  const shown = list.slice(0, max);
  if (kept !== undefined && list.includes(kept) && !shown.includes(kept)) shown[max - 1] = kept;
  return shown;
}

// The session of the field that has the focus, with the top-level session whose row holds it: the
// row's own field, or a typed answer in it or in one of its child rows. Null without such a field.
function typingAt() {
  const field = focusedField();
  const key = field ? field.dataset.inputKey : '';
  const id = key.startsWith('text:') ? key.slice(5) : key.startsWith('qtext:') ? key.slice(6) : null;
  if (id === null) return null;
  for (const s of topSessions()) {
    if (s.id === id) return { key, top: s, child: undefined };
    const child = childrenOf(s).find((c) => c.id === id);
    if (child !== undefined) return { key, top: s, child };
  }
  return { key, top: undefined, child: undefined };
}

// Why the field being typed in is no longer built, told in the place of the rows.
function fieldGoneText(typing, draft) {
  const tail = textOf(draft).trim() !== '' ? ': it closed, and what you typed there was not sent.' : ', so it closed.';
  const s = typing.child || typing.top;
  if (s === undefined) return 'The session you were typing to is no longer listed' + tail;
  const name = '\u201c' + (typing.child ? textOf(s.nickname) || 'subagent' : textOf(s.title) || kindName(s.kind)) + '\u201d';
  if (waitsInTerminal(s)) return name + ' waits for an answer in its terminal (' + textOf(s.waitingFor) + ')' + tail;
  if (typing.key.startsWith('qtext:')) return 'The question of ' + name + ' is no longer open' + tail;
  return name + ' no longer takes a line from here' + tail;
}

let fieldGoneNote = null;        // the text of the note about a field that closed under the typing

// A snapshot's rebuild (`snapshot`) is the one that can take a field away from under the typing; the
// user's own acts (a send shown done, Escape) fold fields back on purpose and need no note.
function buildEntries(snapshot = false) {
  const typing = typingAt();
  const next = document.createDocumentFragment();
  if (nameOpen) next.appendChild(buildNamePrompt());
  next.appendChild(buildStatsRow());
  const noteAt = next.childNodes.length;
  const sessions = firstShown(topSessions(), MAX_ROWS, typing ? typing.top : undefined);
  if (sessions.length === 0) {
    next.appendChild(el('div', 'empty', 'No agents running'));
  } else {
    sessions.forEach((s, i) => {
      if (i > 0) next.appendChild(el('canvas', 'sep'));
      next.appendChild(buildSessionRow(s));
      const children = childrenOf(s);
      if (children.length > 0) {
        next.appendChild(buildSubagentToggle(s));
        if (expandedIds.has(s.id)) {
          const kept = typing && typing.top === s ? typing.child : undefined;
          for (const c of firstShown(children, MAX_CHILD_ROWS, kept)) next.appendChild(buildChildRow(c));
        }
      }
    });
  }
  // Content, not padding, so the last row can always be scrolled clear of the rounded bottom corners.
  next.appendChild(el('div', 'list-tail'));
  const gone = snapshot && typing !== null && findField(typing.key, next) === null ?
    fieldGoneText(typing, drafts.get(typing.key)) : fieldGoneNote;
  if (gone !== null) {
    const note = el('div', 'field-note', gone);
    note.setAttribute('role', 'status');
    next.insertBefore(note, next.childNodes[noteAt]);
  }
  return { entries: next, gone };
}

function buildList(built = buildEntries()) {
  const whole = renderWhole;
  renderWhole = false;
  const scroll = panelList.scrollTop;
  const field = focusedField();
  const next = built.entries;
  fieldGoneNote = built.gone;

  if (field === null && !whole) {
    patchList(next);
  } else if (field === null) {
    panelList.replaceChildren(next);
  } else if (!graftAroundField(field, next)) {
    const key = field.dataset.inputKey;
    const caret = field.selectionStart;
    panelList.replaceChildren(next);
    restoreFocus(key, caret);
  }
  placeStatsControls();
  panelList.scrollTop = scroll;
  const icons = [...panelList.querySelectorAll('canvas.icon')];
  runIcons = icons.filter((c) => c.dataset.mode === 'run').map((c) => ({ canvas: c, kind: iconKinds.get(c) }));
  drawBuiltIcons(icons.map((c) => ({ canvas: c, mode: c.dataset.mode, kind: iconKinds.get(c) })), performance.now() / 1000);
  drawSeparatorsSoon();
  kickAnim();
}

// Where the focused field's entry of the list (its row, or the name prompt) stands in the list's view.
function fieldAnchor() {
  const field = focusedField();
  const path = field ? pathTo(field, panelList) : null;
  return path ? { key: field.dataset.inputKey, top: path[path.length - 1].getBoundingClientRect().top } : null;
}

// Rows above the one being typed in can grow or shrink between two snapshots; the list scrolls by as
// much, so that row stays where the user is looking.
function keepAnchor(anchor) {
  if (anchor === null) return;
  const field = findField(anchor.key);
  const path = field ? pathTo(field, panelList) : null;
  if (path) panelList.scrollTop += path[path.length - 1].getBoundingClientRect().top - anchor.top;
}

// Every change of what the panel shows goes through here; it discharges a rebuild held for the pointer.
function renderPanel(built = buildEntries()) {
  endPointerHold();
  const anchor = fieldAnchor();
  const noted = panelList.querySelector('.field-note') !== null;
  buildList(built);
  syncPanelHeight();
  keepAnchor(anchor);
  const note = panelList.querySelector('.field-note');
  if (note !== null && !noted) note.scrollIntoView({ block: 'nearest' });
  noteControlPlaces();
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

// The status of a session's answer belongs to the question it was made for: a follow-up question is
// open however the last one went. Only an answer in flight holds every option of its session, since a
// session runs one action at a time.
function buildQuestion(s) {
  const q = s.pendingQuestion;
  const id = s.id;
  const identity = questionIdentity(q);
  const st = questionStatus.get(id);
  const mine = st !== undefined && st.identity === identity;
  const sending = st !== undefined && st.phase === 'sending';
  const sent = mine && st.phase === 'sent';
  const qkey = 'qtext:' + id;
  const locked = sending || sent;
  const box = keepClicks(el('div', sent ? 'question sent' : 'question'));

  const head = el('div', 'q-head');
  head.appendChild(outsideEl('span', 'q-tag', (textOf(q.header) || 'question') + (q.multiSelect === true ? ' (multi)' : '')));
  head.appendChild(outsideEl('span', 'q-text', textOf(q.question)));
  box.appendChild(head);

  // A slow typed answer to the same question cannot be overtaken by a click.
  const typedSending = phaseOf(textStatus, qkey) === 'sending';
  const options = el('div', 'q-options');
  listOf(q.options).forEach((option, i) => {
    const chosen = sending && mine && st.optionIndex === i;
    const btn = keepClicks(outsideEl('button', 'q-option', chosen ? 'sending...' : textOf(option)));
    btn.type = 'button';
    btn.disabled = locked || typedSending;
    // What this button shows is what is sent, whatever a newer snapshot holds by the time of the click.
    actOnStill(btn, ['option', id, identity, i].join('\n'), () => answerQuestion(id, q, i));
    options.appendChild(btn);
  });
  box.appendChild(options);
  if (mine && st.phase === 'error') box.appendChild(outsideEl('div', 'q-error', st.error));

  if (!locked) {
    const typedUnderWay = revealed.has(qkey) || textStatus.has(qkey);
    if (selectedId !== id || typedUnderWay) {
      box.appendChild(buildReply(qkey, s, 'Type an answer', 'Type your own answer', 'q-type'));
    }
  }
  return box;
}

// The identity of the question a session shows now, or null.
function shownQuestionIdentity(id) {
  const s = findSession(id);
  return s && isObject(s.pendingQuestion) ? questionIdentity(s.pendingQuestion) : null;
}

function answerQuestion(id, q, optionIndex) {
  const identity = questionIdentity(q);
  const st = questionStatus.get(id);
  if (st && (st.phase === 'sending' || (st.phase === 'sent' && st.identity === identity))) return;
  // Before the call, which can take seconds: the announcement of this question stops at once.
  markAttended(id);
  const record = { phase: 'sending', optionIndex, identity, error: '' };
  questionStatus.set(id, record);
  refreshQuestionUi();
  // The native side acts only while the session's question still has this label at this index.
  const args = { id, optionIndex, option: textOf(listOf(q.options)[optionIndex]), question: textOf(q.question) };
  invokeStrict('answer_question', args).then(
    () => {
      if (questionStatus.get(id) !== record) return;
      // Stays locked until a snapshot no longer carries this question, which prunes the status.
      questionStatus.set(id, { phase: 'sent', optionIndex, identity, error: '' });
      afterAction(true);
    },
    (err) => {
      if (questionStatus.get(id) !== record) return;
      // Shown with the question on screen now: a refusal because the question changed is about that one.
      const now = shownQuestionIdentity(id);
      questionStatus.set(id, { phase: 'error', optionIndex, identity: now === null ? identity : now, error: rejectionText(err) });
      afterAction(false);
    });
}

function waitsInTerminal(s) {
  return textOf(s.waitingFor) !== '';
}

// A session that waits on something in its terminal (a permission prompt, a dialog) refuses a line and
// a typed answer, so in their place its row says what it waits for. A send already made keeps its
// field, so its outcome is seen.
function terminalWait(s, key) {
  if (!waitsInTerminal(s) || textStatus.has(key)) return null;
  const line = el('div', 'terminal-wait', 'Waits for an answer in its terminal: ');
  line.appendChild(outsideEl('span', 'terminal-wait-what', s.waitingFor));
  return line;
}

// A button until it is pressed; the field from then on, and for as long as a send of it is in flight,
// sent or failed, so its status stays on screen.
function buildReply(key, s, placeholder, label, extraClass) {
  const wait = terminalWait(s, key);
  if (wait !== null) return wait;
  if (!revealed.has(key) && !textStatus.has(key)) {
    const row = el('div', extraClass ? 'reply-row ' + extraClass : 'reply-row');
    const btn = keepClicks(el('button', 'reply-btn', label || 'Reply'));
    btn.type = 'button';
    actOnStill(btn, 'reply\n' + key, () => {
      revealed.set(key, true);
      refreshQuestionUi();
      setTimeout(() => restoreFocus(key), 0);
    });
    row.appendChild(btn);
    return row;
  }
  return buildTextField(key, s.id, placeholder, extraClass);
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
  actOnStill(btn, 'send\n' + key, () => sendText(key, id));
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
  markAttended(id);
  textStatus.set(key, { phase: 'sending', error: '' });
  refreshQuestionUi();
  invokeStrict('send_text', { id, text }).then(
    () => {
      drafts.delete(key);
      textStatus.set(key, { phase: 'sent', error: '' });
      afterAction(true);
      setTimeout(() => {
        if (phaseOf(textStatus, key) !== 'sent') return;
        textStatus.delete(key);
        revealed.delete(key);
        refreshQuestionUi();
      }, SENT_SHOW_MS);
    },
    (err) => {
      textStatus.set(key, { phase: 'error', error: rejectionText(err) });
      afterAction(false);
      restoreFocus(key);
    });
}

// "acceptEdits", "accept_edits" and "Accept Edits" are the same mode.
function normMode(mode) {
  return textOf(mode).toLowerCase().replace(/[^a-z]/g, '');
}

function currentMode(s) {
  if (modeConfirmed.has(s.id)) return modeConfirmed.get(s.id).mode;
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
  const key = 'text:' + s.id;
  box.appendChild(terminalWait(s, key) || buildTextField(key, s.id, 'Type a prompt'));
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
    actOnStill(btn, ['mode', s.id, m.mode].join('\n'), () => changeMode(s.id, m.mode));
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
      modeConfirmed.set(id, { mode, grace: 1 });
      modeStatus.delete(id);
      afterAction(true);
    },
    (err) => {
      modeStatus.set(id, { phase: 'error', mode, error: rejectionText(err) });
      afterAction(false);
    });
}

// ---------------------------------------------------------------------------------------------
// Menu, mute button, microphone placeholder and the name prompt. Every setting is changed on the
// page's copy first and then written back whole.

const MENU_EDGE = 4;             // clearance at the top and beside the walls
const MENU_BOTTOM_GAP = 12;
const MENU_CENTERED_TOP = 40;
const MENU_MAX_VOICES = 20;
const NAME_FOCUS_MS = 30;
const SPEAK_TAG_MS = 1600;
const REMIND_LABELS = { 0: 'Off', 2: 'Every 2 minutes', 5: 'Every 5 minutes', 10: 'Every 10 minutes', 30: 'Every 30 minutes' };
const THEMES = [['system', 'System'], ['light', 'Light'], ['dark', 'Dark']];
const MUTED_TITLE = 'Voice is muted. Click to turn voice back on.';
const UNMUTED_TITLE = 'Voice is on. Click to mute.';

let nameOpen = false;            // the name prompt is at the top of the list
let firstRunChecked = false;
let menuOpenedPanel = false;     // closing the menu closes the panel again
let menuAt = null;               // the pointer the menu opened at; null when centred
let speakTagTimer = null;

function syncVoiceButtons() {
  const mute = $('mute-btn');
  const title = config.muted ? MUTED_TITLE : UNMUTED_TITLE;
  mute.classList.toggle('muted', config.muted);
  mute.title = title;
  mute.setAttribute('aria-label', title);
  mute.setAttribute('aria-pressed', String(config.muted));
  const mic = $('speak-btn');
  const off = VOICE_TEST_MODE && config.muted;
  mic.title = off ? 'Voice is off. Turn it on with a right-click.' : 'Tap to speak (coming soon)';
  $('speak-tag').textContent = off ? 'Voice is off' : 'Coming soon';
  mic.setAttribute('aria-disabled', 'true');
}

function onMuteClick(event) {
  event.stopPropagation();
  config.muted = !config.muted;
  speech.setMuted(config.muted);
  if (config.muted && voiceState === 'speaking') endVoice();
  syncVoiceButtons();
  saveConfig();
}

function showSpeakTag() {
  const mic = $('speak-btn');
  mic.classList.add('show-tag');
  if (speakTagTimer !== null) clearTimeout(speakTagTimer);
  speakTagTimer = setTimeout(() => {
    speakTagTimer = null;
    mic.classList.remove('show-tag');
  }, SPEAK_TAG_MS);
}

// Dictation is not wired to the page: the button only explains itself.
function onSpeakClick(event) {
  event.stopPropagation();
  if (!VOICE_TEST_MODE) {
    showSpeakTag();
    console.log('speak: not implemented yet');
  } else if (config.muted) {
    showSpeakTag();
  } else {
    setVoiceState('listening', LISTEN_NOTE);
  }
}

$('mute-btn').addEventListener('click', onMuteClick);
$('mute-btn').addEventListener('mousedown', (event) => event.stopPropagation());
$('speak-btn').addEventListener('click', onSpeakClick);
$('speak-btn').addEventListener('mousedown', (event) => {
  event.stopPropagation();
  showSpeakTag();
});

// The name prompt: opened once on the first start without a name, and from the menu at any time.
function openNamePrompt() {
  nameOpen = true;
  if (!uiExpanded) {
    expand();  // focuses the prompt's field as it opens
    return;
  }
  refreshQuestionUi();
  setTimeout(() => restoreFocus('name'), NAME_FOCUS_MS);
}

function buildNamePrompt() {
  const box = keepClicks(el('div', 'name-prompt'));
  box.appendChild(outsideEl('div', 'name-label',
    config.name === '' ? 'What should I call you?' : 'What should I call you? (currently ' + config.name + ')'));
  const row = el('div', 'text-row');
  const input = keepClicks(el('input', 'text-input'));
  input.type = 'text';
  input.dir = 'auto';
  input.dataset.inputKey = 'name';
  input.placeholder = 'your name';
  input.maxLength = SETTING_MAX_CHARS;
  input.value = drafts.has('name') ? drafts.get('name') : config.name;
  input.addEventListener('input', () => drafts.set('name', input.value));
  input.addEventListener('keydown', (event) => {
    event.stopPropagation();
    if (event.isComposing) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      saveName(input.value);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      closeNamePrompt();
    }
  });
  input.addEventListener('keyup', (event) => event.stopPropagation());
  input.addEventListener('keypress', (event) => event.stopPropagation());
  row.appendChild(input);
  const btn = keepClicks(el('button', 'send-btn', 'save'));
  btn.type = 'button';
  btn.addEventListener('click', () => saveName(input.value));
  row.appendChild(btn);
  box.appendChild(row);
  return box;
}

// An empty name is allowed: it means no name.
function saveName(text) {
  config.name = cutToChars(text.trim(), SETTING_MAX_CHARS);
  saveConfig();
  closeNamePrompt();
}

// Without saving: a first start that is still without a name asks again at the next start.
function closeNamePrompt() {
  nameOpen = false;
  drafts.delete('name');
  refreshQuestionUi();
}

function onTarget(target) {
  return target instanceof Node && (pill.contains(target) || panel.contains(target) || menu.contains(target));
}

// A right-click off the painted notch lands on the transparent rest of the window: it only closes.
function onContextMenu(event) {
  event.preventDefault();
  if (!onTarget(event.target)) {
    hideMenu();
    return;
  }
  if (!uiExpanded) {
    // The window is still growing, so the menu waits centred under the bar.
    expand();
    menuOpenedPanel = true;
    showMenu(null);
  } else {
    showMenu({ x: event.clientX, y: event.clientY });
  }
}

function showMenu(at) {
  menuAt = at;
  buildMenu();
  menu.hidden = false;
  // A menu opens at its top, wherever the last one was left scrolled.
  menu.scrollTop = 0;
  kickAnim();
  positionMenu();
  // An open menu counts as the notch being in use.
  syncCover();
}

function rebuildMenu() {
  if (menu.hidden) return;
  buildMenu();
  positionMenu();
  kickAnim();
}

function positionMenu() {
  if (menu.hidden) return;
  const h = panelH > 0 ? panelH : PANEL_MAX_H;
  if (menuAt === null) {
    menu.classList.add('centered');
    menu.style.left = '';
    menu.style.top = '';
    menu.style.maxHeight = Math.max(0, h - MENU_CENTERED_TOP - MENU_BOTTOM_GAP) + 'px';
    return;
  }
  menu.classList.remove('centered');
  menu.style.maxHeight = Math.max(0, h - MENU_EDGE - MENU_BOTTOM_GAP) + 'px';
  const box = menu.getBoundingClientRect();
  const edge = listInsetFor(h) + MENU_EDGE;
  // When the two bounds conflict, the wall's clearance wins.
  const left = Math.max(edge, Math.min(menuAt.x, window.innerWidth - box.width - edge));
  const top = Math.max(MENU_EDGE, Math.min(menuAt.y, h - box.height - MENU_BOTTOM_GAP));
  menu.style.left = left + 'px';
  menu.style.top = top + 'px';
}

function hideMenu() {
  if (menu.hidden) return;
  menu.hidden = true;
  if (saveRefusalShown) saveRefusal = null;
  const reclose = menuOpenedPanel;
  menuOpenedPanel = false;
  if (reclose && uiExpanded && !holdingText()) collapse();
}

function menuNode(tag, className, text) {
  const node = outsideEl(tag, className, text);
  menu.appendChild(node);
  return node;
}

function menuHeader(text) {
  menuNode('div', 'menu-sep');
  menuNode('div', 'menu-header', text);
}

function menuItem(label, active, choose) {
  const item = menuNode('div', active ? 'menu-item active' : 'menu-item', label);
  item.addEventListener('click', choose);
  return item;
}

function menuSwitch(label, on, flip) {
  const item = menuNode('div', on ? 'menu-item toggle on' : 'menu-item toggle');
  item.setAttribute('role', 'switch');
  item.setAttribute('aria-checked', String(on));
  item.appendChild(outsideEl('span', 'toggle-label', label));
  item.appendChild(el('span', 'menu-switch'));
  item.addEventListener('click', flip);
  return item;
}

function menuNote(text) {
  return menuNode('div', 'menu-note', text);
}

function sampleLine() {
  speakAloud(phrase('sample', {}), null);
}

function buildMenu() {
  menu.replaceChildren();
  resetPetPreviews();

  if (saveRefusal !== null) {
    menuNote(saveRefusal).classList.add('save-failed');
    saveRefusalShown = true;
  }

  menuItem(config.name !== '' ? 'Change name (' + config.name + ')' : 'Set your name', false, () => {
    // The panel the menu opened is now wanted for the prompt.
    menuOpenedPanel = false;
    hideMenu();
    openNamePrompt();
  });
  menuSwitch('Pidgin phrasing', config.style === 'pidgin', () => {
    config.style = config.style === 'pidgin' ? 'standard' : 'pidgin';
    saveConfig();
    rebuildMenu();
    sampleLine();
  });

  menuHeader('Theme');
  for (const [id, label] of THEMES) {
    menuItem(label, config.theme === id, () => {
      config.theme = id;
      saveConfig();
      applyTheme();
      rebuildMenu();
    });
  }

  menuHeader('Voice');
  const voices = listOf(speech.voices()).filter(isObject);
  if (voices.length === 0) menuNote('no system voices found');
  for (const v of voices.slice(0, MENU_MAX_VOICES)) {
    const id = voiceId(v);
    menuItem(textOf(v.name) + ' (' + textOf(v.lang) + ')', id === config.voiceUri, () => {
      config.voiceUri = id;
      speech.setVoice(id);
      saveConfig();
      rebuildMenu();
      sampleLine();
    });
  }
  menuNote(ON_WINDOWS ? 'installed Windows voices only; add a language pack for more' : 'installed system voices only');

  menuHeader('Waiting reminders');
  for (const m of REMIND_CHOICES) {
    menuItem(REMIND_LABELS[m], config.remindMins === m, () => {
      setRemindMins(m);
      rebuildMenu();
    });
  }
  menuNote(config.remindMins === 0 ? 'no spoken reminders and no waiting pulse' : 'at most ' + REMIND_CAP + ' per waiting session');

  menuHeader('Allowed to cover the notch');
  buildCoverSection();

  menuHeader('Pet');
  menuSwitch('Show pet always', config.petAlways, () => {
    config.petAlways = !config.petAlways;
    saveConfig();
    rebuildMenu();
    kickAnim();
  });
  PET_IDS.forEach((id, i) => {
    const item = menuItem('', state.pet === id, () => {
      state.pet = id;  // at once; the next snapshot carries it from the pet file
      invoke('choose_pet', { id });
      loadPet(id);
      rebuildMenu();
      kickAnim();
    });
    item.classList.add('with-pet');
    item.appendChild(petPreviewCanvas(id, i));
    item.appendChild(document.createTextNode(id));
  });

  menuNode('div', 'menu-sep');
  menuItem('Quit Kavel', false, () => invoke('quit'));
}

// The only way to add an application is to have it in front just before right-clicking the notch.
function buildCoverSection() {
  const fg = lastForeground;
  const listed = config.coverApps.some((app) => fg !== null && app.exe === fg.exe);
  if (fg !== null && !listed) menuSwitch(fg.label + ' (' + fg.exe + ')', false, () => addCoverApp(fg));
  for (const app of config.coverApps) menuSwitch(app.label + ' (' + app.exe + ')', true, () => removeCoverApp(app.exe));
  menuNote(fg !== null || config.coverApps.length > 0 ?
    'switched on, the notch stops sitting on top of that application while it is in front' :
    'switch to an application, then right-click here to add it');
}

function addCoverApp(app) {
  if (app.exe === '' || config.coverApps.some((a) => a.exe === app.exe)) return;
  config.coverApps.push({ exe: app.exe, label: app.label || app.exe });
  saveConfig();
  syncCover();
  rebuildMenu();
}

function removeCoverApp(exe) {
  config.coverApps = config.coverApps.filter((a) => a.exe !== exe);
  saveConfig();
  // An application taken off the list while it is in front gets the notch back at once.
  syncCover();
  rebuildMenu();
}

function onPageKey(event) {
  if (event.key !== 'Escape') return;
  if (!menu.hidden) hideMenu();
  else if (uiExpanded && voiceState !== 'listening' && !holdingText()) collapse();
}

// A press outside the menu closes it. When the menu had opened the panel, that press closes both and
// does nothing more: its click on the bar would open the panel again, its right-click would reopen the
// menu on the panel it just closed.
let pressSpent = false;

function spendPress(event) {
  if (!pressSpent) return;
  pressSpent = false;
  event.preventDefault();
  event.stopImmediatePropagation();
}

document.addEventListener('contextmenu', onContextMenu);
document.addEventListener('keydown', (event) => {
  pressSpent = false;
  onPageKey(event);
});
document.addEventListener('mousedown', (event) => {
  pressSpent = false;
  if (menu.hidden || menu.contains(event.target)) return;
  pressSpent = menuOpenedPanel;
  hideMenu();
}, true);
window.addEventListener('click', spendPress, true);
window.addEventListener('contextmenu', spendPress, true);
window.addEventListener('blur', () => {
  hideMenu();
  if (uiExpanded && !holdsAway()) collapse();
});
// A click in the menu never reaches the notch underneath.
menu.addEventListener('click', (event) => event.stopPropagation());
menu.addEventListener('mousedown', (event) => event.stopPropagation());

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

// The open outline: down the left wall, along the bottom, up the right wall; no top edge. As its start
// and its segments, every coordinate rounded as the path data writes it, so whatever is drawn from the
// segments lies exactly on the outline drawn from the path data.
function notchWalls(w, h, x0 = 0) {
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
  const at = (x, y) => [round2(x) + 0, round2(y) + 0];
  const r = round2(rTop) + 0;
  return {
    start: at(x0, 0),
    segs: [
      { cmd: 'A', r, to: at(x0 + rTop, rTop) },
      { cmd: 'L', to: at(p1x - dx * rBot, h - dy * rBot) },
      { cmd: 'Q', c: at(p1x, h), to: at(p1x + rBot, h) },
      { cmd: 'L', to: at(p2x - rBot, h) },
      { cmd: 'Q', c: at(p2x, h), to: at(p2x + dx * rBot, h - dy * rBot) },
      { cmd: 'L', to: at(x0 + w - rTop, rTop) },
      { cmd: 'A', r, to: at(x0 + w, 0) },
    ],
  };
}

const ptOf = (p) => pt(p[0], p[1]);

function segmentData(seg) {
  if (seg.cmd === 'A') return 'A ' + pt(seg.r, seg.r) + ' 0 0 1 ' + ptOf(seg.to);
  if (seg.cmd === 'Q') return 'Q ' + ptOf(seg.c) + ' ' + ptOf(seg.to);
  return 'L ' + ptOf(seg.to);
}

// The path data of an outline from notchWalls.
function wallsData(walls) {
  return ['M ' + ptOf(walls.start), ...walls.segs.map(segmentData)].join(' ');
}

function notchWallsData(w, h, x0 = 0) {
  return wallsData(notchWalls(w, h, x0));
}

function notchPathData(w, h, x0 = 0) {
  return notchWallsData(w, h, x0) + ' Z';
}

// Quietly: the beam takes the new outline but is not repainted (the caller's frame paints it).
function applyShape(surface, quiet = false) {
  const box = surface.getBoundingClientRect();
  if (box.width <= 0 || box.height <= 0) return;
  const w = Math.min(shapeW, box.width);
  const x0 = round2((box.width - w) / 2);
  const d = notchPathData(w, box.height, x0);
  surface.style.clipPath = "path('" + d + "')";
  if (surface === pill) setBarInset(x0);
  layoutNotchBeam(beamFor(surface), box.width, w, box.height, x0, d, quiet);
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
  applyShape(pill, true);
  if (!panel.hidden) applyShape(panel, true);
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
// painted, and runs only while something on the edge moves: the width, or a travelling beam.
let frameTimer = null;

function frameNeeded() {
  // Until its last step has run, an animation still owes the surfaces their final width.
  return shapeDur > 0 || beamTravels(beamMode());
}

function syncBeam() {
  layoutMic();
  if (frameNeeded()) {
    if (frameTimer === null) frameTimer = setInterval(edgeFrame, FRAME_MS);
  } else if (frameTimer !== null) {
    clearInterval(frameTimer);
    frameTimer = null;
  }
  paintEdge();
}

function edgeFrame() {
  stepShape();
  // The last frame still paints, so what stays on screen is the resting one.
  if (!frameNeeded() && frameTimer !== null) {
    clearInterval(frameTimer);
    frameTimer = null;
  }
  paintEdge();
}

function onWindowResize() {
  // The window's width changed under an open notch. The native side answers size requests in order
  // and late, so a reopening can have armed before the shut window's resize arrives and started its
  // widening towards that shut width; the grow that follows raises the target to the open width.
  if (uiExpanded) {
    if (!shapeAnimating()) setShapeW(fullShapeW());
    else if (shapeTo >= shapeFrom) shapeTo = Math.max(shapeTo, Math.round(fullShapeW()));
  }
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
  if (changed) {
    invoke('set_expanded', { expanded: true, height: panelH });
    positionMenu();
  }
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
  fieldGoneNote = null;  // it told of a field that closed during the last visit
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
  if (nameOpen) setTimeout(() => restoreFocus('name'), NAME_FOCUS_MS);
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
    // The rows have slid into place: their controls stand where they are seen from now on.
    noteControlPlaces();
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
  hideMenu();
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
    releasePanel();
    invoke('set_expanded', { expanded: false, height: null });
    // Last, so the notch stands aside for a listed application only once nothing is painted below the bar.
    syncCover();
    kickAnim();
    syncBeam();
  }, REVEAL_CLOSE_MS + SHRINK_DELAY_MS);
}

// The shut panel keeps none of its rows and canvases: the next opening builds them afresh, and the web
// view can give back what they took (drafts and the other tables live outside the markup).
function releasePanel() {
  panelList.replaceChildren(statsControls);
  runIcons = [];
  clearBeam(panelBeam);
  panelBeam.canvas.width = 1;
  panelBeam.canvas.height = 1;
  panelBeam.look = '';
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
// Speech output and phrases
//
// Everything the page says goes through `speech`, the one layer above the engine's provider; the rest
// of the page uses only its operations: setVoice(uri), setMuted(flag), isMuted(), voices(),
// onVoicesChanged(fn), progress(), cancel() and speak(text, onDone). Every spoken line is built
// with phrase(key, values) from the table of the current style.

const SPOKEN_AGENTS = { claude: 'Claude', codex: 'Codex', opencode: 'OpenCode' };
const NUMBER_WORDS = ['one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine', 'ten'];
const SPOKEN_NAME_MAX = 40;

// The five announcement sentences; each comes in four variants (see phraseTable).
const PHRASE_BASES = {
  standard: {
    finished: '{session} from {agent} finished. What would you like me to do next?',
    question: '{session} from {agent} is asking: {question}',
    says: '{session} from {agent} says: {says}',
    remindQuestion: '{session} from {agent} has been waiting {mins} for your answer.',
    remindIdle: '{session} from {agent} has been idle {mins}, waiting for your next prompt.',
  },
  pidgin: {
    finished: '{session} from {agent} don finish. Wetin you want make I do next?',
    question: '{session} from {agent} dey ask: {question}',
    says: '{session} from {agent} dey talk say: {says}',
    remindQuestion: '{session} from {agent} still dey wait your answer, e don tey {mins}.',
    remindIdle: '{session} from {agent} don sidon {mins}, e dey wait your next word.',
  },
};

const PHRASE_OTHERS = {
  standard: {
    option: 'Option {n}: {label}.',
    sample: 'This is how I will sound when an agent needs you.',
    minuteOne: 'one minute',
    minuteMany: '{n} minutes',
    hourOne: 'over an hour',
    hourMany: 'over {n} hours',
  },
  pidgin: {
    option: 'Option {n}: {label}.',
    sample: 'Na so I go sound when agent need you.',
    minuteOne: 'one minute',
    minuteMany: '{n} minutes',
    hourOne: 'pass one hour',
    hourMany: 'pass {n} hours',
  },
};

// "Named" puts the user's name in front; "Bare" leaves out the session for a session without a name.
function phraseTable(style) {
  const table = Object.assign({}, PHRASE_OTHERS[style]);
  for (const [key, text] of Object.entries(PHRASE_BASES[style])) {
    const bare = text.replace('{session} from ', '');
    table[key] = text;
    table[key + 'Named'] = '{name}, ' + text;
    table[key + 'Bare'] = bare;
    table[key + 'BareNamed'] = '{name}, ' + bare;
  }
  return table;
}

const PHRASES = { standard: phraseTable('standard'), pidgin: phraseTable('pidgin') };
const PLACEHOLDER = /\{(name|session|agent|question|says|mins|n|label)\}/g;

// One pass over the table's text: a value that itself holds "{name}" is never expanded again.
function phrase(key, values) {
  const table = PHRASES[config.style] || PHRASES.standard;
  const text = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : '';
  const v = isObject(values) ? values : {};
  return text.replace(PLACEHOLDER, (_, name) => (v[name] === undefined || v[name] === null ? '' : String(v[name])));
}

function numberWord(n) {
  return Number.isInteger(n) && n >= 1 && n <= 10 ? NUMBER_WORDS[n - 1] : String(n);
}

function optionWord(index) {
  return numberWord(index + 1);
}

function spokenDuration(ms) {
  const m = Math.max(1, Math.round((Number.isFinite(ms) ? ms : 0) / 60000));
  if (m < 60) return m === 1 ? phrase('minuteOne') : phrase('minuteMany', { n: numberWord(m) });
  const h = Math.floor(m / 60);
  return h === 1 ? phrase('hourOne') : phrase('hourMany', { n: numberWord(h) });
}

function spokenAgentName(kind) {
  if (typeof kind === 'string' && Object.prototype.hasOwnProperty.call(SPOKEN_AGENTS, kind)) return SPOKEN_AGENTS[kind];
  return textOf(kind);
}

const NAME_SEPARATOR = /[\s\-_./\\]/;

function spokenSessionName(s) {
  if (!isObject(s)) return '';
  const nick = textOf(s.nickname).trim();
  const raw = nick !== '' ? nick : textOf(s.title);
  // Counted in characters, so a cut never splits one.
  let chars = Array.from(raw.replace(/\s+/g, ' ').trim());
  if (chars.length > SPOKEN_NAME_MAX) {
    chars = chars.slice(0, SPOKEN_NAME_MAX);
    let last = -1;
    chars.forEach((c, i) => {
      if (NAME_SEPARATOR.test(c)) last = i;
    });
    if (last >= 20) chars = chars.slice(0, last);
  }
  while (chars.length > 0 && NAME_SEPARATOR.test(chars[chars.length - 1])) chars.pop();
  return chars.join('');
}

// An engine may read a line as markup (a leading "<" can switch a system engine to its XML mode), so
// the characters that make markup reach it as their full-width look-alikes: the words stay words.
function plainForEngine(text) {
  return text.replace(/[<>&]/g, (c) => ({ '<': '\uff1c', '>': '\uff1e', '&': '\uff06' })[c]);
}

// What identifies a voice in the settings: its URI. Some engines (WebKitGTK's) give every voice an
// empty one; their voices are told apart by name and language instead.
function voiceId(v) {
  const uri = textOf(v.voiceURI);
  return uri !== '' ? uri : textOf(v.name) + ' (' + textOf(v.lang) + ')';
}

// The provider over the web view's own speech synthesis. Another engine can take its place by
// offering the same operations.
function createWebSpeechProvider() {
  const engine = typeof window.speechSynthesis === 'object' && window.speechSynthesis !== null ? window.speechSynthesis : null;
  const Utterance = typeof window.SpeechSynthesisUtterance === 'function' ? window.SpeechSynthesisUtterance : null;
  let cached = [];
  const listeners = [];
  let reached = -1;
  let total = 0;
  let generation = 0;

  // The engine reports an empty list until its voices have loaded, so only a non-empty one is kept.
  function refresh() {
    if (engine === null) return cached;
    try {
      const list = engine.getVoices();
      if (list && list.length > 0) cached = Array.from(list);
    } catch (err) {
      // The cached list stands.
    }
    return cached;
  }

  if (engine !== null) {
    const changed = () => {
      refresh();
      for (const fn of listeners.slice()) {
        try {
          fn();
        } catch (err) {
          console.error('voices changed listener failed:', err);
        }
      }
    };
    if (typeof engine.addEventListener === 'function') engine.addEventListener('voiceschanged', changed);
    else engine.onvoiceschanged = changed;
    refresh();
  }

  return {
    name: 'web-speech',
    available: () => engine !== null && Utterance !== null,
    voices: () => refresh().slice(),
    onVoicesChanged(fn) {
      if (typeof fn === 'function') listeners.push(fn);
    },
    cancel() {
      generation++;
      reached = -1;
      total = 0;
      try {
        if (engine !== null) engine.cancel();
      } catch (err) {
        // Nothing was being said.
      }
    },
    progress() {
      if (total <= 0 || reached < 0) return null;
      const p = reached / total;
      return Number.isFinite(p) ? Math.min(1, Math.max(0, p)) : null;
    },
    speak(text, voiceUri, onDone) {
      if (engine === null || Utterance === null) return false;
      let done = false;
      const finish = () => {
        if (done) return;
        done = true;
        if (typeof onDone === 'function') onDone();
      };
      try {
        // Announcements never queue up behind each other.
        engine.cancel();
        const spoken = plainForEngine(text);
        const u = new Utterance(spoken);
        const mine = ++generation;
        reached = -1;
        total = spoken.length;
        u.onboundary = (event) => {
          if (mine !== generation || !event) return;
          const index = Number(event.charIndex);
          if (!Number.isFinite(index)) return;
          const length = Number(event.charLength);
          const at = Math.min(total, Math.max(0, index + (Number.isFinite(length) && length > 0 ? length : 0)));
          if (at > reached) reached = at;
        };
        u.onend = finish;
        u.onerror = finish;
        if (voiceUri !== '') {
          const voice = refresh().find((v) => isObject(v) && voiceId(v) === voiceUri);
          if (voice) u.voice = voice;
        }
        engine.speak(u);
        return true;
      } catch (err) {
        console.error('speech failed:', err);
        finish();
        return false;
      }
    },
  };
}

const speech = (() => {
  const provider = createWebSpeechProvider();
  let voiceUri = '';
  let muted = false;
  let ticket = 0;
  const layer = {
    setVoice(uri) {
      voiceUri = typeof uri === 'string' ? uri : '';
    },
    setMuted(flag) {
      muted = flag === true;
      if (muted) layer.cancel();
    },
    isMuted: () => muted,
    voices: () => provider.voices(),
    onVoicesChanged: (fn) => provider.onVoicesChanged(fn),
    progress() {
      if (typeof provider.progress !== 'function') return null;
      const p = provider.progress();
      return typeof p === 'number' && Number.isFinite(p) ? p : null;
    },
    cancel() {
      ticket++;
      provider.cancel();
    },
    // A new line cancels the old one, whose end report arrives after the new one has started: only the
    // newest line's end is passed on.
    speak(text, onDone) {
      if (muted || typeof text !== 'string' || text === '') return false;
      const mine = ++ticket;
      return provider.speak(text, voiceUri, () => {
        if (mine === ticket && typeof onDone === 'function') onDone();
      });
    },
  };
  return layer;
})();

// ---------------------------------------------------------------------------------------------
// Voice state: the one way into and out of speaking (and the silent listening preview)

const VOICE_TEST_MODE = false;
const SPEAK_TAIL_MS = 2500;
const SPEAK_MS_PER_CHAR = 60;
const LISTEN_NOTE = '';
const VOICE_LABEL = { speaking: 'Speaking', listening: 'Listening' };

let voiceState = null;      // null, 'speaking' or 'listening'
let voiceSubject = null;    // { kind: 'question' | 'idle', id, identity } of the line being spoken
let voiceFallback = null;

function setVoiceState(next, line) {
  if (voiceFallback !== null) clearTimeout(voiceFallback);
  voiceFallback = null;
  voiceSubject = null;
  voiceState = next === 'speaking' || next === 'listening' ? next : null;
  $('voice').hidden = voiceState === null;
  pill.classList.toggle('voice', voiceState !== null);
  $('voice-label').textContent = voiceState ? VOICE_LABEL[voiceState] : '';
  setVoiceLine(voiceState ? textOf(line) : '');
  syncBeam();
}

function speakAloud(text, subject) {
  if (typeof text !== 'string' || text === '') return;
  if (voiceState === 'listening') {
    console.log('speak: held back while listening:', text);
    return;
  }
  setVoiceState('speaking', text);
  voiceSubject = isObject(subject) ? subject : null;
  const leave = () => {
    if (voiceState === 'speaking') setVoiceState(null);
  };
  // The state follows the sound: nothing said (muted, no engine) shows nothing.
  if (!speech.speak(text, leave)) {
    setVoiceState(null);
    return;
  }
  // An engine that never reports the end of a line must not keep the notch speaking.
  voiceFallback = setTimeout(leave, SPEAK_TAIL_MS + SPEAK_MS_PER_CHAR * Array.from(text).length);
}

function endVoice(note) {
  if (voiceState === null) return;
  speech.cancel();
  setVoiceState(null);
  if (note) console.log(note);
}

function stopSpeechForQuestion(id, identity) {
  if (voiceState !== 'speaking' || !voiceSubject || voiceSubject.kind !== 'question') return;
  if (voiceSubject.id !== id || voiceSubject.identity !== identity) return;
  endVoice('speak: stopped, its question was answered');
}

function onVoiceClick(event) {
  event.stopPropagation();
  if (voiceState === 'listening') endVoice('listen: stopped');
  else if (voiceState === 'speaking') togglePanel();
}

$('voice').addEventListener('click', onVoiceClick);
$('voice').addEventListener('mousedown', (event) => event.stopPropagation());

// ---------------------------------------------------------------------------------------------
// Announcements, waiting reminders and the waiting pulse

const AGENT_KINDS = ['claude', 'codex', 'opencode'];
const REMIND_CAP = 3;
const IDLE_ANNOUNCE_MAX_AGO = 150;
const SAYS_MAX = 180;
const PULSE_MS = 50;
const PULSE_BREATH_MS = 1800;

const statusLatch = new Map();      // kind -> status last seen
const announcedQuestions = new Map();  // session id -> identity of the question last announced
let announcedIdle = null;           // top-level ids whose current wait was announced; null before the first snapshot
const reminders = new Map();        // session id -> { key, since, sent, lastAt, attended }
let pulseTimer = null;
let nudgeOpacity = '';

function waitKey(s) {
  if (s.isLive === false) return null;
  if (isObject(s.pendingQuestion)) return 'q|' + questionIdentity(s.pendingQuestion);
  if (s.awaitingInput === true) return 'idle';
  return null;
}

function userName() {
  return textOf(config.name).trim();
}

function variantKey(base, session) {
  const named = userName() !== '';
  if (session !== '') return named ? base + 'Named' : base;
  return named ? base + 'BareNamed' : base + 'Bare';
}

// Code and machine text read aloud is noise, so only plain prose is quoted.
function isUnspeakableWord(raw) {
  const w = raw.replace(/^[,;:.()"']+/, '').replace(/[,;:.()"']+$/, '');
  if (w === '') return false;
  if (w.includes('`') || w.includes('\\')) return true;
  const lower = w.toLowerCase();
  if (lower.startsWith('http://') || lower.startsWith('https://') || lower.startsWith('www.')) return true;
  if (w.includes('/') && /[\p{L}\p{N}]/u.test(w)) return true;
  const dot = lower.lastIndexOf('.');
  if (dot >= 2 && dot < lower.length - 1 && /^[a-z0-9_-]+$/.test(lower.slice(0, dot)) && /^[a-z]{1,5}$/.test(lower.slice(dot + 1))) {
    return true;
  }
  const bare = w.replace(/[-_]/g, '');
  if (bare.length >= 8 && /^[A-Za-z0-9]+$/.test(bare)) {
    if (/^[0-9A-Fa-f]+$/.test(bare)) return true;
    if (bare.length >= 12 && !/[aeiouAEIOU]/.test(bare)) return true;
  }
  return false;
}

function isSpeakableChar(c) {
  return /[A-Za-z0-9]/.test(c) || c.codePointAt(0) > 127;
}

function quotableText(s) {
  if (!isObject(s) || s.awaitingInput !== true) return '';
  const says = textOf(s.says);
  if (says === '' || ['```', '~~~', '|', '@@', 'diff --git'].some((m) => says.includes(m))) return '';
  let text = says.replace(/[\r\n\t]/g, ' ').replace(/^[\s#>*-]+/, '').replace(/\*/g, '').replace(/\s+/g, ' ').trim();
  const chars = Array.from(text);
  if (chars.length > SAYS_MAX) {
    let cut = -1;
    for (let i = 0; i < SAYS_MAX; i++) if ('.!?'.includes(chars[i]) && chars[i + 1] === ' ') cut = i + 1;
    if (cut < 0) return '';
    text = chars.slice(0, cut).join('').trimEnd();
  }
  if (text.split(' ').some(isUnspeakableWord)) return '';
  const visible = Array.from(text).filter((c) => c !== ' ');
  const speakable = visible.filter(isSpeakableChar).length;
  if (speakable * 3 < visible.length * 2) return '';
  return text;
}

function questionLine(s) {
  const q = s.pendingQuestion;
  const session = spokenSessionName(s);
  let text = phrase(variantKey('question', session), {
    name: userName(), agent: spokenAgentName(s.kind), session,
    question: textOf(q.question) !== '' ? q.question : textOf(q.header),
  });
  listOf(q.options).forEach((o, i) => {
    text += ' ' + phrase('option', { n: optionWord(i), label: textOf(o) });
  });
  return { text, subject: { kind: 'question', id: s.id, identity: questionIdentity(q) }, question: true };
}

function finishedLine(s, kind) {
  const session = spokenSessionName(s);
  const says = quotableText(s);
  const text = phrase(variantKey(says !== '' ? 'says' : 'finished', session), {
    name: userName(), agent: spokenAgentName(s ? s.kind : kind), session, says,
  });
  return { text, subject: null, question: false };
}

function reminderLine(s, key, rec, now) {
  const session = spokenSessionName(s);
  const isQuestion = key.startsWith('q|');
  const text = phrase(variantKey(isQuestion ? 'remindQuestion' : 'remindIdle', session), {
    name: userName(), agent: spokenAgentName(s.kind), session, mins: spokenDuration(now - rec.since),
  });
  const subject = isQuestion
    ? { kind: 'question', id: s.id, identity: questionIdentity(s.pendingQuestion) }
    : { kind: 'idle', id: s.id, identity: '' };
  return { text, subject, question: false };
}

function surfaceNotch() {
  invoke('surface_notch');
}

function announce() {
  const lines = [];
  // Every announcement brings the notch to the front, whether or not its line is heard.
  const add = (line) => {
    surfaceNotch();
    lines.push(line);
  };

  for (const kind of AGENT_KINDS) {
    const now = textOf(state[kind]);
    const was = statusLatch.has(kind) ? statusLatch.get(kind) : null;
    if (now === 'done' && was !== null && was !== 'done') add(finishedLine(newestSessionOfKind(kind), kind));
    statusLatch.set(kind, now);
  }

  const pending = new Map();
  const waits = new Map();
  walkSessions((s) => {
    if (isObject(s.pendingQuestion)) {
      const identity = questionIdentity(s.pendingQuestion);
      pending.set(s.id, identity);
      if (announcedQuestions.get(s.id) !== identity) {
        announcedQuestions.set(s.id, identity);
        add(questionLine(s));
      }
    }
    const key = waitKey(s);
    if (key !== null) waits.set(s.id, { key, s });
  });
  for (const id of [...announcedQuestions.keys()]) if (!pending.has(id)) announcedQuestions.delete(id);

  const idleNow = new Set();
  for (const s of topSessions()) {
    if (waitKey(s) !== 'idle') continue;
    idleNow.add(s.id);
    const ago = Number.isFinite(s.agoSecs) ? s.agoSecs : 0;
    if (announcedIdle !== null && !announcedIdle.has(s.id) && ago <= IDLE_ANNOUNCE_MAX_AGO) add(finishedLine(s, s.kind));
  }
  announcedIdle = idleNow;

  // The user answered in the terminal: the question being read out is gone.
  if (voiceState === 'speaking' && voiceSubject && voiceSubject.kind === 'question' &&
      pending.get(voiceSubject.id) !== voiceSubject.identity) {
    endVoice('speak: stopped, its question is gone');
  }

  remind(waits, lines, add);
  speakSnapshotLines(lines);
  decidePulse();
}

// Each line cancels the one before it, so of one snapshot's lines only one can be heard whole: a
// question first, else the first line. The others are dropped, and said so.
function speakSnapshotLines(lines) {
  if (lines.length === 0) return;
  const chosen = lines.find((l) => l.question) || lines[0];
  for (const l of lines) if (l !== chosen) console.log('speak: dropped behind another line of this snapshot:', l.text);
  speakAloud(chosen.text, chosen.subject);
}

function remindIntervalMs() {
  return config.remindMins * 60000;
}

function remind(waits, lines, add) {
  const now = Date.now();
  for (const [id, rec] of reminders) {
    const w = waits.get(id);
    if (!w || w.key !== rec.key) reminders.delete(id);
  }
  const interval = remindIntervalMs();
  for (const [id, w] of waits) {
    const rec = reminders.get(id);
    if (!rec) {
      // The first alert of a wait is its ordinary announcement.
      reminders.set(id, { key: w.key, since: now, sent: 0, lastAt: now, attended: false });
      continue;
    }
    if (interval <= 0 || rec.attended || rec.sent >= REMIND_CAP || now - rec.lastAt < interval) continue;
    rec.sent++;
    rec.lastAt = now;
    add(reminderLine(w.s, w.key, rec, now));
  }
}

function setRemindMins(mins) {
  const m = normalizeRemindMins(mins);
  if (m === config.remindMins) return;
  config.remindMins = m;
  saveConfig();
  remindIntervalChanged();
}

function remindIntervalChanged() {
  // The wait keeps its start and its budget; only the next reminder is counted from now.
  const now = Date.now();
  for (const rec of reminders.values()) rec.lastAt = now;
  decidePulse();
}

function markAttended(id) {
  const s = findSession(id);
  if (!s) return;
  if (isObject(s.pendingQuestion)) stopSpeechForQuestion(s.id, questionIdentity(s.pendingQuestion));
  const rec = reminders.get(s.id);
  if (rec && rec.key === waitKey(s)) rec.attended = true;
  decidePulse();
}

function overdue() {
  const interval = remindIntervalMs();
  if (interval <= 0) return false;
  const now = Date.now();
  for (const rec of reminders.values()) {
    if (rec.attended || now - rec.since < interval) continue;
    if (rec.sent < REMIND_CAP || now - rec.lastAt < interval) return true;
  }
  return false;
}

function setNudgeOpacity(o) {
  const v = o > 0 ? String(round2(o)) : '';
  if (v === nudgeOpacity) return;
  nudgeOpacity = v;
  if (v === '') $('nudge').style.removeProperty('opacity');
  else $('nudge').style.opacity = v;
}

function stopPulse() {
  if (pulseTimer !== null) clearInterval(pulseTimer);
  pulseTimer = null;
  setNudgeOpacity(0);
}

function pulseFrame() {
  if (!overdue()) {
    stopPulse();
    return;
  }
  if (voiceState !== null) setNudgeOpacity(0);
  else if (reducedMotion()) setNudgeOpacity(0.5);
  else setNudgeOpacity(0.5 - 0.5 * Math.cos(2 * Math.PI * ((performance.now() % PULSE_BREATH_MS) / PULSE_BREATH_MS)));
}

function decidePulse() {
  if (!overdue()) {
    stopPulse();
    return;
  }
  if (pulseTimer === null) pulseTimer = setInterval(pulseFrame, PULSE_MS);
  pulseFrame();
}

// ---------------------------------------------------------------------------------------------
// Travelling line: the spoken text scrolls through its window like a prompter, paced by the engine's
// word reports and by the clock when there are none.

const VOICE_SCROLL_MS = 33;
const VOICE_SCROLL_PX_PER_S = 64;
const VOICE_BOUNDARY_WAIT_MS = 900;
const VOICE_BOUNDARY_STALL_MS = 1200;
const VOICE_TRACK_TAU_MS = 160;
const VOICE_TRACK_MAX_PX_PER_S = 600;
const VOICE_SCROLL_LEAD_MS = 650;
const VOICE_SCROLL_TAIL_MS = 950;
const VOICE_FADE_PX = 12;

const voiceLine = $('voice-line');
const voiceLineText = $('voice-line-text');
let scrollTimer = null;
let scroll = null;

function freshScroll() {
  const now = performance.now();
  return {
    winW: -1, textW: -1, from: 0, to: 0, x: 0, pause: 0, overflows: false, lastFrame: now,
    driver: 'wait', upAt: now, frac: -1, fracAt: 0, anchor: 0, step: 0, rate: 0, written: '',
  };
}

function stopScrollTimer() {
  if (scrollTimer !== null) clearInterval(scrollTimer);
  scrollTimer = null;
}

function setVoiceLine(text) {
  voiceLineText.textContent = text;
  scroll = freshScroll();
  voiceLineText.style.removeProperty('transform');
  voiceLine.classList.remove('fades');
  if (voiceState === null || text === '') {
    stopScrollTimer();
    return;
  }
  measureLine();
  scroll.lastFrame = performance.now();
  if (scrollTimer === null) scrollTimer = setInterval(scrollFrame, VOICE_SCROLL_MS);
}

function lineAt(frac) {
  return scroll.from + (scroll.to - scroll.from) * frac;
}

function measureLine() {
  const st = scroll;
  const winW = voiceLine.clientWidth;
  const textW = voiceLineText.getBoundingClientRect().width;
  if (winW === st.winW && textW === st.textW) return;
  const oldSpan = st.to - st.from;
  const wasOver = st.overflows;
  st.winW = winW;
  st.textW = textW;
  st.overflows = winW > 0 && textW > winW;
  voiceLine.classList.toggle('fades', st.overflows);
  if (!st.overflows) {
    Object.assign(st, { from: 0, to: 0, x: 0, pause: 0, anchor: 0, step: 0, rate: 0 });
    return;
  }
  st.from = VOICE_FADE_PX;
  st.to = winW - VOICE_FADE_PX - textW;
  const newSpan = st.to - st.from;
  if (st.frac >= 0) st.anchor = lineAt(st.frac);
  const scale = wasOver && oldSpan !== 0 ? newSpan / oldSpan : 0;
  st.rate *= scale;
  st.step *= scale;
  if (!wasOver) {
    if (st.driver === 'speech' && st.frac >= 0) {
      st.x = st.anchor;
      st.pause = 0;
    } else {
      st.x = st.from;
      st.pause = VOICE_SCROLL_LEAD_MS;
    }
  } else if (st.x > st.from) {
    st.x = st.from;
  } else if (st.x < st.to) {
    st.x = st.to;
    st.pause = VOICE_SCROLL_TAIL_MS;
  }
}

function readLineProgress(now) {
  const st = scroll;
  if (voiceState !== 'speaking' || st.driver === 'time') return;
  const p = speech.progress();
  if (p === null || p < 0) return;
  const frac = Math.min(1, p);
  if (st.frac < 0) {
    st.driver = 'speech';
    st.frac = frac;
    st.fracAt = now;
    st.anchor = lineAt(frac);
    st.step = 0;
    st.rate = 0;
    st.pause = 0;
    return;
  }
  if (frac <= st.frac) return;
  const anchor = lineAt(frac);
  let instant = ((anchor - st.anchor) / (now - st.fracAt)) * 1000;
  if (!Number.isFinite(instant) || instant > 0) instant = 0;
  instant = Math.max(-VOICE_TRACK_MAX_PX_PER_S, instant);
  st.rate = st.rate === 0 ? instant : 0.6 * st.rate + 0.4 * instant;
  st.step = Math.abs(anchor - st.anchor);
  st.anchor = anchor;
  st.frac = frac;
  st.fracAt = now;
}

function lineByClock(v, dt) {
  const st = scroll;
  if (st.pause > 0) {
    st.pause = Math.max(0, st.pause - dt);
    return;
  }
  if (st.x <= st.to) {
    st.x = st.from;
    st.pause = VOICE_SCROLL_LEAD_MS;
    return;
  }
  st.x -= (v * dt) / 1000;
  if (st.x <= st.to) {
    st.x = st.to;
    st.pause = VOICE_SCROLL_TAIL_MS;
  }
}

function scrollFrame() {
  if (voiceState === null) {
    stopScrollTimer();
    return;
  }
  const st = scroll;
  const now = performance.now();
  let dt = now - st.lastFrame;
  st.lastFrame = now;
  // A window that was suspended moves the line by one step, not by the whole gap.
  if (dt > 4 * VOICE_SCROLL_MS) dt = VOICE_SCROLL_MS;
  readLineProgress(now);
  measureLine();
  if (st.overflows && !reducedMotion()) {
    if (st.driver === 'speech') {
      if (now - st.fracAt <= VOICE_BOUNDARY_STALL_MS) {
        const prev = st.x;
        st.x += (st.rate * dt) / 1000;
        st.x += (st.anchor - st.x) * (1 - Math.exp(-dt / VOICE_TRACK_TAU_MS));
        st.x = Math.max(st.x, st.anchor - Math.max(st.step, VOICE_FADE_PX));
        st.x = Math.max(st.to, Math.min(st.from, prev, st.x));
      } else {
        lineByClock(st.rate !== 0 ? Math.min(VOICE_TRACK_MAX_PX_PER_S, Math.abs(st.rate)) : VOICE_SCROLL_PX_PER_S, dt);
      }
    } else if (st.driver === 'wait') {
      if (st.pause > 0) st.pause = Math.max(0, st.pause - dt);
      else if (now - st.upAt > VOICE_BOUNDARY_WAIT_MS) st.driver = 'time';
    }
    if (st.driver === 'time') lineByClock(VOICE_SCROLL_PX_PER_S, dt);
  }
  writeLineX();
}

function writeLineX() {
  const st = scroll;
  const v = round2(st.x) === 0 ? '' : 'translateX(' + fmt(st.x) + 'px)';
  if (v === st.written) return;
  st.written = v;
  if (v === '') voiceLineText.style.removeProperty('transform');
  else voiceLineText.style.transform = v;
}

voiceLine.style.setProperty('--voice-fade', VOICE_FADE_PX + 'px');
scroll = freshScroll();

// ---------------------------------------------------------------------------------------------
// Canvas drawing shared by the beam, the orb, the indicator, the row icons and the separators

function devicePixelRatioNow() {
  return Number.isFinite(window.devicePixelRatio) && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
}

// Sizes the backing store for the device pixel ratio and hands back a cleared context in logical px.
function fitCanvas(canvas, w, h) {
  const r = devicePixelRatioNow();
  const bw = Math.max(1, Math.round(w * r));
  const bh = Math.max(1, Math.round(h * r));
  if (canvas.width !== bw || canvas.height !== bh) {
    canvas.width = bw;
    canvas.height = bh;
    canvas.style.width = w + 'px';
    canvas.style.height = h + 'px';
  }
  const ctx = canvas.getContext('2d');
  ctx.setTransform(r, 0, 0, r, 0, 0);
  ctx.globalAlpha = 1;
  ctx.shadowBlur = 0;
  ctx.shadowColor = 'rgba(0, 0, 0, 0)';
  ctx.setLineDash([]);
  ctx.clearRect(0, 0, w, h);
  return ctx;
}

function rgba(rgb, a) {
  return 'rgba(' + rgb[0] + ', ' + rgb[1] + ', ' + rgb[2] + ', ' + a + ')';
}

function clamp01(v) {
  return Math.min(1, Math.max(0, v));
}

// ---------------------------------------------------------------------------------------------
// Edge beam

const BEAM_INSET = 1.5;
const BEAM_LAYERS = [
  { len: 1, width: 3, alpha: 0.16, blur: 12 },
  { len: 0.55, width: 1.8, alpha: 0.40, blur: 9 },
  { len: 0.22, width: 1, alpha: 0.95, blur: 6 },
];
const BEAM_RGB = { question: [255, 178, 36], busy: [217, 120, 87] };
const BEAM_LAP_MS = { speaking: 2500, listening: 3600, question: 4000, busy: 2500 };
const BEAM_SWEEP = { busy: true };
const BEAM_STILL = 0.45;
const BEAM_GLOW = 0.75;
const UV_STOPS = 5;
const UV_RAMP = [[140, 60, 255], [165, 75, 250], [190, 90, 245], [223, 121, 178], [255, 151, 110]];
const UV_ANCHOR = [190, 90, 245];
const UV_STANDING = { speaking: 0, listening: 0.3 };
const MIC_INSET = 1.5;
const MIC_PAD = 6;
const MIC_RADIUS = 5;
const MIC_BTN_PX = 22;
const MIC_INVITE_A = 0.36;
const MIC_INVITE_GLOW = 0.62;
const MIC_INVITE_BLUR = 8;
const UV_ARC_W = 1.4;

let beamHairline = 'rgba(255, 255, 255, 0.22)';

function newBeam(id, open) {
  return {
    canvas: $(id), open, boxW: -1, boxH: -1, paintW: -1, ox: 0, oy: 0, d: '', path: null, P: 0, painted: false,
    // The open outline's segments with where each starts along it; what the last frame painted (the look it
    // was painted with and the box its runs lit, in outline coordinates).
    walls: null, look: '', frame: '', lit: null,
    // The hairline painted whole once per look, off screen, that every repainted box copies its pixels from.
    hairline: null, hairlineKey: '',
  };
}

const pillBeam = newBeam('pill-beam', true);
const panelBeam = newBeam('panel-beam', true);
const micBeam = newBeam('mic-beam', false);

// Perimeters are measured by the browser from the path data; a lap reads one every frame.
const perimeterCache = new Map();
let measurePath = null;

function perimeterOf(d) {
  if (perimeterCache.has(d)) return perimeterCache.get(d);
  if (measurePath === null) {
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('width', '0');
    svg.setAttribute('height', '0');
    svg.setAttribute('aria-hidden', 'true');
    svg.style.position = 'absolute';
    svg.style.visibility = 'hidden';
    measurePath = document.createElementNS(ns, 'path');
    svg.appendChild(measurePath);
    document.body.appendChild(svg);
  }
  measurePath.setAttribute('d', d);
  let p = 0;
  try {
    p = measurePath.getTotalLength();
  } catch (err) {
    p = 0;
  }
  if (!Number.isFinite(p)) p = 0;
  if (perimeterCache.size > 64) perimeterCache.clear();
  perimeterCache.set(d, p);
  return p;
}

function setBeamOutline(beam, d) {
  beam.d = d;
  beam.path = new Path2D(d);
  beam.P = perimeterOf(d);
}

function beamFor(surface) {
  return surface === panel ? panelBeam : pillBeam;
}

// Length of a quadratic curve (Gauss-Legendre, 8 points): exact to far below a pixel at these sizes.
const GAUSS_8 = [
  [0.1834346424956498, 0.3626837833783620], [0.5255324099163290, 0.3137066458778873],
  [0.7966664774136267, 0.2223810344533745], [0.9602898564975363, 0.1012285362903763],
];

function quadLength(p0, c, p1) {
  let sum = 0;
  for (const [x, wgt] of GAUSS_8) {
    for (const t of [(1 - x) / 2, (1 + x) / 2]) {
      const dx = 2 * (1 - t) * (c[0] - p0[0]) + 2 * t * (p1[0] - c[0]);
      const dy = 2 * (1 - t) * (c[1] - p0[1]) + 2 * t * (p1[1] - c[1]);
      sum += (wgt / 2) * Math.hypot(dx, dy);
    }
  }
  return sum;
}

// Each segment of an open outline with its start point, where it starts along the outline, its length
// and the box it lies in. The lengths are scaled to the browser's own perimeter, so a stretch found here is
// where the browser's dash would put it.
function wallSegments(walls, P) {
  let from = walls.start;
  let s = 0;
  const segs = walls.segs.map((seg) => {
    let len;
    let box;
    if (seg.cmd === 'L') {
      len = Math.hypot(seg.to[0] - from[0], seg.to[1] - from[1]);
      box = boxOf([from, seg.to], 0);
    } else if (seg.cmd === 'Q') {
      len = quadLength(from, seg.c, seg.to);
      box = boxOf([from, seg.c, seg.to], 0);
    } else {
      const chord = Math.hypot(seg.to[0] - from[0], seg.to[1] - from[1]);
      len = seg.r > 0 ? 2 * seg.r * Math.asin(Math.min(1, chord / (2 * seg.r))) : chord;
      // A quarter circle bulges at most 0.3 of its radius beyond the box of its ends.
      box = boxOf([from, seg.to], seg.r * 0.3);
    }
    const out = { ...seg, from, s, len, box };
    s += len;
    from = seg.to;
    return out;
  });
  const k = s > 0 && P > 0 ? P / s : 1;
  for (const seg of segs) {
    seg.s *= k;
    seg.len *= k;
  }
  return segs;
}

function boxOf(points, pad) {
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  return { x0: Math.min(...xs) - pad, y0: Math.min(...ys) - pad, x1: Math.max(...xs) + pad, y1: Math.max(...ys) + pad };
}

function unionBox(a, b) {
  if (a === null) return b;
  if (b === null) return a;
  return { x0: Math.min(a.x0, b.x0), y0: Math.min(a.y0, b.y0), x1: Math.max(a.x1, b.x1), y1: Math.max(a.y1, b.y1) };
}

function padBox(b, pad) {
  return { x0: b.x0 - pad, y0: b.y0 - pad, x1: b.x1 + pad, y1: b.y1 + pad };
}

function boxesMeet(a, b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

const lerpPoint = (p, q, t) => [p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t];
const exactPt = (p) => p[0] + ',' + p[1];

// Segments first to last of the outline as path data from `start`, the last one ending at `end` when it
// is a straight line (curves are always whole: their path data is the outline's own).
function stretchData(segs, first, last, start, end) {
  const parts = ['M ' + exactPt(start)];
  for (let i = first; i <= last; i++) {
    const seg = segs[i];
    if (i === last && seg.cmd === 'L') parts.push('L ' + exactPt(end));
    else parts.push(segmentData(seg));
  }
  return parts.join(' ');
}

// Where along a segment the distance `at` from the outline's start falls, from 0 to 1.
function segmentShare(seg, at) {
  return seg.len > 0 ? Math.min(1, Math.max(0, (at - seg.s) / seg.len)) : 0;
}

// The part of an open outline that holds the stretch from a to b: a path that starts at a (or at the
// start of the curve holding a) and ends at b (or at the end of the curve holding b), where it starts
// along the outline, and the box it lies in. Null when the stretch is not on the outline.
function outlineStretch(beam, a, b) {
  const segs = beam.walls;
  const lo = Math.max(0, a);
  const hi = Math.min(beam.P, b);
  if (!(hi > lo)) return null;
  let first = segs.findIndex((seg) => seg.s + seg.len > lo);
  if (first < 0) first = segs.length - 1;
  let last = first;
  while (last < segs.length - 1 && segs[last].s + segs[last].len < hi) last++;
  const head = segs[first];
  const tail = segs[last];
  const start = head.cmd === 'L' ? lerpPoint(head.from, head.to, segmentShare(head, lo)) : head.from;
  const s0 = head.cmd === 'L' ? head.s + segmentShare(head, lo) * head.len : head.s;
  const end = tail.cmd === 'L' ? lerpPoint(tail.from, tail.to, segmentShare(tail, hi)) : tail.to;
  let box = boxOf([start, end], 0);
  for (let i = first; i <= last; i++) {
    const seg = segs[i];
    if (seg.cmd !== 'L') box = unionBox(box, seg.box);
    else if (i !== first && i !== last) box = unionBox(box, seg.box);
    else box = unionBox(box, boxOf([i === first ? start : seg.from, i === last ? end : seg.to], 0));
  }
  return { path: new Path2D(stretchData(segs, first, last, start, end)), s0, box };
}

function layoutNotchBeam(beam, boxW, w, h, x0, closedD, quiet) {
  if (boxW !== beam.boxW || h !== beam.boxH || w !== beam.paintW) {
    beam.boxW = boxW;
    beam.boxH = h;
    beam.paintW = w;
    const walls = notchWalls(Math.max(1, w - 2 * BEAM_INSET), Math.max(1, h - 2 * BEAM_INSET));
    setBeamOutline(beam, wallsData(walls));
    beam.walls = wallSegments(walls, beam.P);
    beam.ox = x0 + BEAM_INSET;
    beam.oy = BEAM_INSET;
    beam.canvas.style.clipPath = "path('" + closedD + "')";
  }
  if (!quiet) syncBeam();
}

function micRingData(W, H) {
  const r = Math.max(0, Math.min(MIC_RADIUS - MIC_INSET, W / 2, H / 2));
  const arc = (x, y) => 'A ' + pt(r, r) + ' 0 0 1 ' + pt(x, y);
  return ['M ' + pt(r, 0), 'L ' + pt(W - r, 0), arc(W, r), 'L ' + pt(W, H - r), arc(W - r, H), 'L ' + pt(r, H),
    arc(0, H - r), 'L ' + pt(0, r), arc(r, 0), 'Z'].join(' ');
}

function layoutMic() {
  const btn = $('speak-btn');
  const w = btn.offsetWidth;
  const h = btn.offsetHeight;
  if (w === micBeam.boxW && h === micBeam.boxH) return;
  micBeam.boxW = w;
  micBeam.boxH = h;
  micBeam.look = '';
  if (w <= 0 || h <= 0) {
    micBeam.path = null;
    micBeam.P = 0;
    return;
  }
  setBeamOutline(micBeam, micRingData(w - 2 * MIC_INSET, h - 2 * MIC_INSET));
  micBeam.ox = MIC_PAD + MIC_INSET;
  micBeam.oy = MIC_PAD + MIC_INSET;
}

function anyAgentBusy() {
  if (AGENT_KINDS.some((k) => state[k] === 'running')) return true;
  return topSessions().some((s) => s.anyBusy === true);
}

function anyPendingQuestion() {
  return topSessions().some((s) => isObject(s.pendingQuestion) || childrenOf(s).some((c) => isObject(c.pendingQuestion)));
}

function beamMode() {
  if (voiceState === 'speaking') return 'speaking';
  if (voiceState === 'listening') return 'listening';
  if (anyPendingQuestion()) return 'question';
  if (anyAgentBusy()) return 'busy';
  if (topSessions().some((s) => s.anyLive === true)) return 'idle';
  return 'off';
}

function beamTravels(mode) {
  return !reducedMotion() && BEAM_LAP_MS[mode] !== undefined;
}

function runLength(P) {
  return Math.min(Math.max(0.18 * P, 56), 0.4 * P, 240);
}

function beamHead(beam, lap, S, now, sweep) {
  const P = beam.P;
  if (reducedMotion()) return { head: P / 2, dir: 1 };
  if (!beam.open) return { head: ((now % lap) / lap) * P, dir: 1 };
  if (sweep) return { head: ((now % lap) / lap) * (P + S), dir: 1 };
  const u = (now % (2 * lap)) / lap;
  return u <= 1 ? { head: u * P, dir: 1 } : { head: (2 - u) * P, dir: -1 };
}

// The runs a mode lights on an outline at the clock time `now`, in painting order: each the stretch from a
// to b along the outline, its bright edge leading (at b going forward, at a going back), and its looks.
// S is the longest run of the pass.
function beamRuns(beam, mode, now) {
  const lap = BEAM_LAP_MS[mode];
  if (lap === undefined) return { runs: [], S: 0, head: 0 };
  const P = beam.P;
  const S = runLength(P);
  const { head, dir } = beamHead(beam, lap, S, now, BEAM_SWEEP[mode] === true);
  const parked = reducedMotion();
  const k = parked ? BEAM_STILL : 1;
  const runs = [];
  const light = (lead, len, rgb, layer) => {
    const a = dir < 0 ? lead : lead - len;
    runs.push({ a, b: a + len, rgb, alpha: layer.alpha * k, width: layer.width, blur: parked ? 0 : layer.blur });
  };
  if (UV_STANDING[mode] !== undefined) {
    BEAM_LAYERS.forEach((layer, li) => {
      const len = Math.min(S * layer.len, P);
      if (li === 0) {
        light(head, len, UV_ANCHOR, layer);
        return;
      }
      const chip = len / UV_STOPS;
      for (let i = 0; i < UV_STOPS; i++) light(head - dir * (UV_STOPS - 1 - i) * chip, Math.min(1.4 * chip, P), UV_RAMP[i], layer);
    });
  } else {
    for (const layer of BEAM_LAYERS) light(head, Math.min(S * layer.len, P), BEAM_RGB[mode], layer);
  }
  return { runs, S, head };
}

// One run, its bright edge leading. On an open outline only the part of the outline that holds it is
// stroked, so the canvas takes only that part as changed; the dash period exceeds the outline plus the
// longest run, so only one repetition is ever on it.
function strokeRun(ctx, beam, run, S) {
  const len = run.b - run.a;
  ctx.lineWidth = run.width;
  ctx.strokeStyle = rgba(run.rgb, run.alpha);
  ctx.shadowColor = rgba(run.rgb, BEAM_GLOW);
  ctx.shadowBlur = run.blur;
  if (beam.open) {
    const stretch = runStretch(beam, run);
    if (stretch === null) return;
    ctx.setLineDash([len, Math.max(1, beam.P + S + 1 - len)]);
    ctx.lineDashOffset = stretch.s0 - run.a;
    ctx.stroke(stretch.path);
  } else {
    ctx.setLineDash([len, Math.max(0, beam.P - len)]);
    ctx.lineDashOffset = -run.a;
    ctx.stroke(beam.path);
  }
}

// The part of the open outline that holds a run, found once per run.
function runStretch(beam, run) {
  if (run.stretch === undefined) run.stretch = outlineStretch(beam, run.a, run.b);
  return run.stretch;
}

// The box a run's stroke and glow can reach, in outline coordinates; null when it is not on the outline.
function runReach(beam, run) {
  const stretch = runStretch(beam, run);
  return stretch === null ? null : padBox(stretch.box, run.width / 2 + 2 * run.blur + 2);
}

function hairlineLooks(ctx) {
  ctx.lineWidth = 1;
  ctx.lineCap = 'butt';
  ctx.lineJoin = 'round';
  ctx.setLineDash([]);
  ctx.shadowBlur = 0;
  ctx.strokeStyle = beamHairline;
}

function strokeHairline(ctx, beam) {
  hairlineLooks(ctx);
  ctx.stroke(beam.path);
}

// Five arcs of the ramp around the whole outline, each a fifth of it, starting at the offset.
function strokeRampArcs(ctx, beam, from, alpha, glowAlpha, blur) {
  const P = beam.P;
  const arc = P / UV_STOPS;
  ctx.lineCap = 'butt';
  ctx.lineWidth = UV_ARC_W;
  for (let i = 0; i < UV_STOPS; i++) {
    ctx.setLineDash([arc, P - arc]);
    ctx.lineDashOffset = arc - (from + i * arc);
    ctx.strokeStyle = rgba(UV_RAMP[i], alpha);
    ctx.shadowColor = rgba(UV_RAMP[i], glowAlpha);
    ctx.shadowBlur = blur;
    ctx.stroke(beam.path);
  }
}

// The whole outline in a mode: the hairline, a listening mode's standing arcs, the runs.
function strokeOutline(ctx, beam, mode, now) {
  strokeHairline(ctx, beam);
  strokeLit(ctx, beam, mode, beamRuns(beam, mode, now));
}

// What a mode lights over the hairline: a listening mode's standing arcs, the runs.
function strokeLit(ctx, beam, mode, lit) {
  const { runs, S, head } = lit;
  ctx.lineJoin = 'round';
  if (UV_STANDING[mode] > 0) strokeRampArcs(ctx, beam, head, UV_STANDING[mode], 0.5, reducedMotion() ? 0 : 4);
  ctx.lineCap = 'round';
  for (const run of runs) strokeRun(ctx, beam, run, S);
}

function clearBeam(beam) {
  if (!beam.painted) return;
  const ctx = beam.canvas.getContext('2d');
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, beam.canvas.width, beam.canvas.height);
  beam.painted = false;
  beam.lit = null;
  beam.hairline = null;
  beam.hairlineKey = '';
}

// The notch beam's hairline, stroked whole on a canvas of the beam's own size. A box repainted on screen
// copies its pixels from here: the same outline stroked again under the box's clip is cut at the clip's
// edges first, and its curves then come out a few levels lighter or darker at a scale that is not whole.
function hairlineImage(beam, r) {
  const { width, height } = beam.canvas;
  const key = [beam.d, width, height, beam.ox, beam.oy, beamHairline, r].join('|');
  if (beam.hairline === null || beam.hairlineKey !== key) {
    const canvas = beam.hairline || document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, width, height);
    ctx.setTransform(r, 0, 0, r, 0, 0);
    ctx.translate(beam.ox, beam.oy);
    strokeHairline(ctx, beam);
    beam.hairline = canvas;
    beam.hairlineKey = key;
  }
  return beam.hairline;
}

// Puts the hairline's own pixels into a box of whole device pixels, replacing what was there.
function copyHairline(ctx, beam, r, x, y, w, h) {
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = 'source-over';
  ctx.shadowBlur = 0;
  ctx.shadowColor = 'rgba(0, 0, 0, 0)';
  ctx.clearRect(x, y, w, h);
  ctx.drawImage(hairlineImage(beam, r), x, y, w, h, x, y, w, h);
  ctx.restore();
}

// Repaints one box of the notch beam: its hairline copied in whole, the runs that reach into it stroked over
// it. The box is widened to whole device pixels, so the clip has no soft edge and every pixel a stroke's
// smoothing touches inside it is painted again; a run's reach already holds its smoothing and glow.
function repaintBeamBox(ctx, beam, box, runs, S, r) {
  const { width, height } = beam.canvas;
  const left = Math.max(0, Math.floor((box.x0 + beam.ox) * r));
  const top = Math.max(0, Math.floor((box.y0 + beam.oy) * r));
  const right = Math.min(width, Math.ceil((box.x1 + beam.ox) * r));
  const bottom = Math.min(height, Math.ceil((box.y1 + beam.oy) * r));
  if (!(right > left && bottom > top)) return;
  copyHairline(ctx, beam, r, left, top, right - left, bottom - top);
  const clip = { x0: left / r - beam.ox, y0: top / r - beam.oy, x1: right / r - beam.ox, y1: bottom / r - beam.oy };
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.beginPath();
  ctx.rect(left, top, right - left, bottom - top);
  ctx.clip();
  ctx.setTransform(r, 0, 0, r, 0, 0);
  ctx.translate(beam.ox, beam.oy);
  ctx.lineJoin = 'round';
  ctx.lineCap = 'round';
  for (const run of runs) {
    const reach = runReach(beam, run);
    if (reach !== null && boxesMeet(reach, clip)) strokeRun(ctx, beam, run, S);
  }
  ctx.restore();
}

// Paints the notch beam. A frame identical to the last paints nothing; a frame in which only the runs
// moved repaints only the boxes they leave and enter, so the web view repaints and composites that much of
// the window and not the whole of it.
function drawBeam(mode, now) {
  const active = panel.hidden ? pillBeam : panelBeam;
  clearBeam(active === pillBeam ? panelBeam : pillBeam);
  if (mode === 'off' || active.path === null || !(active.P > 0)) {
    clearBeam(active);
    return;
  }
  const r = devicePixelRatioNow();
  const frameRuns = beamRuns(active, mode, now);
  const { runs, S } = frameRuns;
  const look = [mode, active.d, active.boxW, active.boxH, active.ox, beamHairline, r, reducedMotion()].join('|');
  const frame = runs.map((run) => run.a.toFixed(3)).join(' ');
  if (active.painted && active.look === look && active.frame === frame) return;
  let lit = null;
  for (const run of runs) lit = unionBox(lit, runReach(active, run));
  // A listening outline is lit all round, and a new look (mode, outline, theme, scale) is painted whole.
  if (!active.painted || active.look !== look || UV_STANDING[mode] > 0) {
    const ctx = fitCanvas(active.canvas, active.boxW, active.boxH);
    copyHairline(ctx, active, r, 0, 0, active.canvas.width, active.canvas.height);
    ctx.translate(active.ox, active.oy);
    strokeLit(ctx, active, mode, frameRuns);
  } else {
    const ctx = active.canvas.getContext('2d');
    const before = active.lit;
    if (before !== null && lit !== null && boxesMeet(before, lit)) {
      repaintBeamBox(ctx, active, unionBox(before, lit), runs, S, r);
    } else {
      if (before !== null) repaintBeamBox(ctx, active, before, [], S, r);
      if (lit !== null) repaintBeamBox(ctx, active, lit, runs, S, r);
    }
  }
  active.painted = true;
  active.look = look;
  active.frame = frame;
  active.lit = lit;
}

function micLive() {
  return VOICE_TEST_MODE && !speech.isMuted();
}

// The mic ring is small and painted whole, but only when it changes: while the notch speaks or listens.
function drawMic(mode, now) {
  const voice = UV_STANDING[mode] !== undefined;
  const look = [voice ? mode + ':' + (beamTravels(mode) ? now : 'parked') : 'rest', micLive(), beamHairline,
    micBeam.P, devicePixelRatioNow()].join('|');
  if (micBeam.painted && micBeam.look === look) return;
  micBeam.look = look;
  const size = MIC_BTN_PX + 2 * MIC_PAD;
  const ctx = fitCanvas(micBeam.canvas, size, size);
  micBeam.painted = true;
  if (micBeam.path === null || !(micBeam.P > 0)) return;
  ctx.translate(micBeam.ox, micBeam.oy);
  if (voice) {
    strokeOutline(ctx, micBeam, mode, now);
    return;
  }
  strokeHairline(ctx, micBeam);
  if (micLive()) strokeRampArcs(ctx, micBeam, 0, MIC_INVITE_A, MIC_INVITE_GLOW, MIC_INVITE_BLUR);
}

function readHairline() {
  const v = getComputedStyle(document.documentElement).getPropertyValue('--beam-hairline').trim();
  if (v !== '') beamHairline = v;
}

function paintEdge() {
  const mode = beamMode();
  const now = performance.now();
  drawBeam(mode, now);
  drawMic(mode, now);
  drawVoice();
}

// ---------------------------------------------------------------------------------------------
// Voice orb: a small sphere of dots in the bar's centre while the notch speaks or listens

const ORB_PX = 20;
const ORB_DOT = Math.pow(20 / 300, 0.6);
const ORB_SPEED = { speaking: 3.12, listening: 3.998 };
const ORB_SASH_TILT = 0.55;
const ORB_STILL_T = 0.6;
const ORB_COLD = [140, 60, 255];
const ORB_MID = [190, 90, 245];
const ORB_WARM = [217, 120, 87].map((c) => Math.min(255, Math.round(c * 1.26)));

function mixRgb(a, b, f) {
  return a.map((c, i) => Math.floor(c + (b[i] - c) * f + 0.5));
}

function ramp(p) {
  const q = clamp01(p);
  return q < 0.5 ? mixRgb(ORB_COLD, ORB_MID, q / 0.5) : mixRgb(ORB_MID, ORB_WARM, (q - 0.5) / 0.5);
}

function orbProject(x, y, z, yaw, pitch, c) {
  const u = x * Math.cos(yaw) + z * Math.sin(yaw);
  const h = -x * Math.sin(yaw) + z * Math.cos(yaw);
  return { sx: c + u, sy: c - (y * Math.cos(pitch) - h * Math.sin(pitch)), depth: y * Math.sin(pitch) + h * Math.cos(pitch) };
}

function fibonacciPoint(i, n) {
  const y = 1 - (2 * (i + 0.5)) / n;
  const r = Math.sqrt(Math.max(0, 1 - y * y));
  const angle = i * Math.PI * (3 - Math.sqrt(5));
  return [r * Math.cos(angle), y, r * Math.sin(angle)];
}

function paintDots(ctx, dots) {
  dots.sort((a, b) => a.depth - b.depth);
  for (const d of dots) {
    if (d.alpha < 0.02) continue;
    ctx.fillStyle = rgba(ramp(1 - clamp01(d.ink)), d.alpha);
    ctx.beginPath();
    ctx.arc(d.sx, d.sy, Math.max(0.3, d.r), 0, 2 * Math.PI);
    ctx.fill();
  }
}

function paintSpeakingOrb(ctx, t) {
  const c = 10;
  const a = 7.8;
  const yaw = 0;
  const pitch = 0.3;
  const dots = [];
  const front = (z) => (z / a + 1) / 2;
  for (let i = 0; i < 8; i++) {
    const [x, y, z] = fibonacciPoint(i, 8);
    const p = orbProject(x * a, y * a, z * a, yaw, pitch, c);
    const d = front(p.depth);
    dots.push({ ...p, r: 0.8 * ORB_DOT, ink: 0.78, alpha: 0.1 + 0.22 * d });
  }
  const tilt = ORB_SASH_TILT;
  for (let i = 0; i < 10; i++) {
    const off = (i - 4.5) * 0.075;
    const edge = Math.abs(i - 4.5) / 4.5;
    for (let j = 0; j < 20; j++) {
      const b = (2 * Math.PI * j) / 20;
      const wobble = 0.16 * Math.sin(3 * b - 1.7 * t + 0.22 * i) + 0.07 * Math.sin(5 * b + 1.1 * t);
      const e = off + wobble;
      let x = Math.cos(b);
      let y = Math.cos(tilt) * Math.sin(b) - Math.sin(tilt) * e;
      let z = Math.sin(tilt) * Math.sin(b) + Math.cos(tilt) * e;
      const len = Math.hypot(x, y, z) || 1;
      x = (x / len) * a;
      y = (y / len) * a;
      z = (z / len) * a;
      const p = orbProject(x, y, z, yaw, pitch, c);
      const d = front(p.depth);
      dots.push({
        ...p, r: (1.18 + 1.824 * d) * (1 - 0.25 * edge) * ORB_DOT, ink: 0.52 - 0.44 * d + 0.18 * edge, alpha: 0.4 + 0.6 * d,
      });
    }
  }
  paintDots(ctx, dots);
}

function paintListeningOrb(ctx, t) {
  const c = 10;
  const a = 8.74;
  const yaw = 0.18 * t;
  const pitch = 0.38;
  const dots = [];
  for (let i = 0; i < 6; i++) {
    const lat = -Math.PI / 2 + (i * Math.PI) / 5;
    const w = 0.62 * Math.sin(2.1 * t - 0.52 * i) + 0.38 * Math.sin(1.27 * t + 0.83 * i);
    const ringR = a * (0.88 + 0.105 * w);
    const lift = Math.max(0, w);
    const n = Math.max(1, Math.round(Math.abs(Math.cos(lat)) * 13));
    for (let j = 0; j < n; j++) {
      const lon = (2 * Math.PI * j) / n;
      const p = orbProject(Math.cos(lat) * Math.cos(lon) * ringR, Math.sin(lat) * ringR,
        Math.cos(lat) * Math.sin(lon) * ringR, yaw, pitch, c);
      const d = (p.depth / a + 1) / 2;
      dots.push({ ...p, r: (0.96 + 2.72 * d) * (1 + 0.4 * lift) * ORB_DOT, ink: 0.66 - 0.56 * d - 0.1 * lift, alpha: 1 });
    }
  }
  paintDots(ctx, dots);
}

function drawVoice() {
  if (voiceState === null) return;
  const ctx = fitCanvas($('voice-orb'), ORB_PX, ORB_PX);
  const t = reducedMotion() ? ORB_STILL_T : (performance.now() / 1000) * ORB_SPEED[voiceState];
  if (voiceState === 'speaking') paintSpeakingOrb(ctx, t);
  else paintListeningOrb(ctx, t);
}

// ---------------------------------------------------------------------------------------------
// Indicator, pets and row icons: small pixel art on canvases, every frame computed from the clock

const CLAUDE_RGB = [217, 120, 87];
const GREEN_RGB = [48, 209, 88];
const CODEX_TEAL_RGB = [15, 163, 127];
const OPENCODE_VIOLET_RGB = [139, 92, 246];
const AMBER_RGB = [255, 178, 36];

const PET_IDS = ['bsod', 'codex', 'dewey', 'fireball', 'null-signal', 'rocky', 'seedy', 'stacky'];
const PET_DEFAULT = 'fireball';
const PET_FRAME_W = 192;
const PET_FRAME_H = 208;
const PET_ROW_Y = 208;
const PET_FRAMES = 8;
const PET_FRAME_S = 0.12;
const BAR_PET_H = 26;
const BAR_PET_W = (BAR_PET_H * PET_FRAME_W) / PET_FRAME_H;  // 24
const PET_PREVIEW_W = 15;
const PET_PREVIEW_H = 16;
const SMALL_PET_W = (16 * PET_FRAME_W) / PET_FRAME_H;      // 14.77
const ICON_PX = 16;
const SEP_H = 4;
const SEP_FALLBACK_W = 584;

const QUESTION_GLYPH = ['.###.', '#...#', '....#', '...#.', '..#..', '.....', '..#..'];
const CHECK_CELLS = [[6, 1], [5, 2], [4, 3], [0, 3], [1, 4], [3, 4], [2, 5]];
const MASCOT_FRAMES = [
  [' \u2590\u259b\u2588\u2588\u2588\u259c\u258c ', '\u259d\u259c\u2588\u2588\u2588\u2588\u2588\u259b\u2598', '  \u2598\u2598 \u259d\u259d  '],
  [' \u2590\u259b\u2588\u2588\u2588\u259c\u258c ', '\u259d\u259c\u2588\u2588\u2588\u2588\u2588\u259b\u2598', '  \u259d\u259d \u2598\u2598  '],
];
const OPENCODE_FRAMES = [
  [' \u2596\u2588\u2597 ', '\u259d\u2588\u2590\u2588\u2598', ' \u259d\u2588\u2598 '],
  [' \u2597\u2588\u2596 ', '\u259d\u2588\u2590\u2588\u2598', ' \u2598\u2588\u259d '],
];
// Lit quadrants of each block character: top left, top right, bottom left, bottom right.
const QUADRANTS = {
  '\u2588': [1, 1, 1, 1], '\u258c': [1, 0, 1, 0], '\u2590': [0, 1, 0, 1], '\u2598': [1, 0, 0, 0], '\u259d': [0, 1, 0, 0],
  '\u2596': [0, 0, 1, 0], '\u2597': [0, 0, 0, 1], '\u259b': [1, 1, 1, 0], '\u259c': [1, 1, 0, 1], '\u2599': [1, 0, 1, 1],
  '\u259f': [0, 1, 1, 1],
};

function noise(seed) {
  const n = Math.sin(seed * 0.0001) * 43758.5453;
  return n - Math.floor(n);
}

function cellNoise(i, j, step) {
  return noise(i * 374761 + j * 668265 + step * 982451);
}

// Pet sheets: one picture per pet id, kept for the page's life. Only a known id ever becomes a path.
const petSheets = new Map();
let currentPet = null;

function isPetId(id) {
  return typeof id === 'string' && PET_IDS.includes(id);
}

function requestPetSheet(id) {
  if (!isPetId(id)) return null;
  let img = petSheets.get(id);
  if (img === undefined) {
    img = new Image();
    img.addEventListener('load', () => kickAnim());
    img.addEventListener('error', () => console.error('pet picture failed to load:', id));
    img.src = 'pets/pet-' + id + '.webp';
    petSheets.set(id, img);
  }
  return img;
}

function petSheetReady(id) {
  const img = petSheets.get(id);
  return img !== undefined && img.complete && img.naturalWidth > 0;
}

function loadPet(id) {
  if (typeof id !== 'string' || id === '' || id === currentPet) return;
  currentPet = id;
  if (isPetId(id)) requestPetSheet(id);
  else console.error('unknown pet:', id);
  kickAnim();
}

function drawPetFrame(ctx, id, frame, x, y, w, h, alpha) {
  ctx.imageSmoothingEnabled = false;
  ctx.globalAlpha = alpha;
  ctx.drawImage(petSheets.get(id), PET_FRAME_W * frame, PET_ROW_Y, PET_FRAME_W, PET_FRAME_H, x, y, w, h);
  ctx.globalAlpha = 1;
}

function petFrameAt(t) {
  return Math.floor(t / PET_FRAME_S) % PET_FRAMES;
}

// The menu's pet previews: the menu makes one canvas per pet entry through petPreviewCanvas after
// clearing the last build's with resetPetPreviews; the animation frame redraws them while it shows.
let petPreviews = [];

function resetPetPreviews() {
  petPreviews = [];
}

function petPreviewCanvas(id, offset) {
  const c = el('canvas', 'pet-preview');
  c.width = PET_PREVIEW_W;
  c.height = PET_PREVIEW_H;
  c.style.width = PET_PREVIEW_W + 'px';
  c.style.height = PET_PREVIEW_H + 'px';
  c.style.imageRendering = 'pixelated';
  requestPetSheet(id);
  petPreviews.push({ canvas: c, id, offset });
  return c;
}

function drawPetPreviews(t) {
  if (menu.hidden) return false;
  for (const p of petPreviews) {
    const ctx = fitCanvas(p.canvas, PET_PREVIEW_W, PET_PREVIEW_H);
    if (petSheetReady(p.id)) drawPetFrame(ctx, p.id, (Math.floor(t / PET_FRAME_S) + p.offset) % PET_FRAMES, 0, 0, SMALL_PET_W, 16, 1);
  }
  return petPreviews.length > 0;
}

// The ring stands in for a pet picture that is not there (yet): 9 x 9 cells, right edge r.
function drawRing(ctx, r, cy, s, t, alpha) {
  const c = 4.5;
  const phase = 1.4 * t;
  const step = Math.floor(3 * t);
  const left = r - 9 * s;
  const top = cy - c * s;
  for (let j = 0; j < 9; j++) {
    for (let i = 0; i < 9; i++) {
      const dx = i + 0.5 - c;
      const dy = j + 0.5 - c;
      const d = Math.hypot(dx, dy);
      if (!(d > c - 2.4 && d < c)) continue;
      let angle = Math.atan2(-dy, dx) - phase;
      angle = ((angle % (2 * Math.PI)) + 2 * Math.PI) % (2 * Math.PI);
      const intensity = 1 - angle / (2 * Math.PI);
      const o = intensity * intensity * (0.55 + 0.45 * cellNoise(i, j, step));
      if (o <= 0.08) continue;
      ctx.fillStyle = rgba(CODEX_TEAL_RGB, o * alpha);
      ctx.fillRect(left + i * s, top + j * s, s - 0.5, s - 0.5);
    }
  }
}

function drawBlob(ctx, r, cy, t) {
  const c = 3.5;
  const s = 2.5;
  const step = Math.floor(2 * t);
  const left = r - 7 * s;
  const top = cy - c * s;
  for (let j = 0; j < 7; j++) {
    for (let i = 0; i < 7; i++) {
      const d = Math.hypot(i + 0.5 - c, j + 0.5 - c);
      const n = cellNoise(i, j, step);
      if (n <= 0.1 + (d / c) * 0.8) continue;
      ctx.fillStyle = rgba(GREEN_RGB, 0.5 + 0.5 * n);
      ctx.fillRect(left + i * s, top + j * s, 2, 2);
    }
  }
}

function drawQuestionGlyph(ctx, r, cy, t) {
  if (t % 1.2 >= 0.8) return;  // blinked off; the slot keeps its place
  const step = Math.floor(3 * t);
  const left = r - 10;
  const top = cy - 7;
  QUESTION_GLYPH.forEach((row, j) => {
    for (let i = 0; i < row.length; i++) {
      if (row[i] !== '#') continue;
      ctx.fillStyle = rgba(AMBER_RGB, 0.7 + 0.3 * cellNoise(i, j, step));
      ctx.fillRect(left + 2 * i, top + 2 * j, 1.6, 1.6);
    }
  });
}

function petSlot(walking, alpha) {
  const ready = isPetId(currentPet) && petSheetReady(currentPet);
  return { kind: 'pet', width: ready ? BAR_PET_W : 22.5, gap: 6, walking, alpha, ready };
}

const BLOB_SLOT = { kind: 'blob', width: 17.5, gap: 6.5 };

function indicatorSlots() {
  const slots = [];
  if (state.claude === 'done') slots.push(BLOB_SLOT);
  if (anyPendingQuestion()) slots.push({ kind: 'question', width: 10, gap: 6 });
  if (state.codex === 'running') slots.push(petSlot(true, 1));
  else if (state.codex === 'done') slots.push(BLOB_SLOT);
  else if (config.petAlways) slots.push(anyAgentBusy() ? petSlot(true, 1) : petSlot(false, 0.5));
  if (state.opencode === 'done') slots.push(BLOB_SLOT);
  return slots;
}

// What a slot shows at the clock t, as a key: two equal keys are the same picture. A walking ring turns
// with the clock, so it is never the same twice.
function slotFrame(s, t) {
  if (s.kind === 'blob') return 'b' + Math.floor(2 * t);
  if (s.kind === 'question') return t % 1.2 >= 0.8 ? 'q' : 'q' + Math.floor(3 * t);
  if (s.ready) return 'p' + currentPet + (s.walking ? petFrameAt(t) : 0) + '@' + s.alpha;
  return 'r' + (s.walking ? t : 0) + '@' + s.alpha;
}

let indicatorShown = '';      // the key of the picture on the indicator canvas
let indicatorMoving = false;  // whether the last frame showed anything that moves

// Draws the bar's indicator for the clock t (seconds) and gives the number of slots drawn. A frame that
// would show the picture already there draws nothing.
function drawIndicator(t) {
  const canvas = $('indicator');
  const slots = indicatorSlots();
  indicatorMoving = slots.some((s) => s.kind === 'blob' || s.kind === 'question' || s.walking === true);
  if (slots.length === 0) {
    if (!canvas.hidden) canvas.hidden = true;
    return 0;
  }
  let width = 0;
  slots.forEach((s, i) => {
    width += s.width + (i < slots.length - 1 ? s.gap : 0);
  });
  const shown = [width, devicePixelRatioNow(), ...slots.map((s) => slotFrame(s, t))].join('|');
  if (canvas.hidden) canvas.hidden = false;
  if (shown === indicatorShown) return slots.length;
  indicatorShown = shown;
  const ctx = fitCanvas(canvas, width, BAR_H);
  canvas.style.width = width + 'px';
  const cy = BAR_H / 2;
  let r = width;
  for (const s of slots) {
    if (s.kind === 'blob') drawBlob(ctx, r, cy, t);
    else if (s.kind === 'question') drawQuestionGlyph(ctx, r, cy, t);
    else if (s.ready) drawPetFrame(ctx, currentPet, s.walking ? petFrameAt(t) : 0, r - BAR_PET_W, cy - BAR_PET_H / 2, BAR_PET_W, BAR_PET_H, s.alpha);
    else drawRing(ctx, r, cy, 2.5, s.walking ? t : 0, s.alpha);
    r -= s.width + s.gap;
  }
  return slots.length;
}

// Block characters as sub-cells: cw x ch apart, each drawn dw x dh, from (x0, y0).
function drawBlocks(ctx, lines, rgb, alpha, x0, y0, cw, ch, dw, dh) {
  ctx.fillStyle = rgba(rgb, alpha);
  lines.forEach((line, row) => {
    Array.from(line).forEach((chr, col) => {
      const q = QUADRANTS[chr];
      if (!q) return;
      q.forEach((lit, k) => {
        if (!lit) return;
        const sx = 2 * col + (k % 2);
        const sy = 2 * row + Math.floor(k / 2);
        ctx.fillRect(x0 + sx * cw, y0 + sy * ch, dw, dh);
      });
    });
  });
}

// What a row icon shows at the clock t, as a key: two equal keys are the same picture.
function iconFrame(mode, kind, t) {
  if (mode === 'done') return 'done';
  const running = mode === 'run';
  if (kind === 'codex') {
    const ready = isPetId(currentPet) && petSheetReady(currentPet);
    return mode + (ready ? currentPet + (running ? petFrameAt(t) : 0) : 'ring' + (running ? t : 0));
  }
  return mode + kind + (running && Math.floor(2.5 * t) % 2 === 1 ? 2 : 1);
}

const iconShown = new WeakMap();  // canvas -> the key of the picture on it

function drawIcon(canvas, mode, kind, t) {
  const shown = iconFrame(mode, kind, t) + '|' + devicePixelRatioNow();
  if (iconShown.get(canvas) === shown) return;
  iconShown.set(canvas, shown);
  const ctx = fitCanvas(canvas, ICON_PX, ICON_PX);
  if (mode === 'done') {
    ctx.fillStyle = rgba(GREEN_RGB, 1);
    for (const [x, y] of CHECK_CELLS) ctx.fillRect(1 + 2.2 * x, 2.2 * (y - 1), 1.8, 1.8);
    return;
  }
  const running = mode === 'run';
  const alpha = running ? 1 : 0.4;
  const second = running && Math.floor(2.5 * t) % 2 === 1;
  if (kind === 'codex') {
    if (isPetId(currentPet) && petSheetReady(currentPet)) {
      drawPetFrame(ctx, currentPet, running ? petFrameAt(t) : 0, 1, 0, SMALL_PET_W, 16, alpha);
    } else {
      drawRing(ctx, ICON_PX, ICON_PX / 2, ICON_PX / 9, running ? t : 0, alpha);
    }
  } else if (kind === 'opencode') {
    // 20 px of 2 px sub-columns, lit from the second to the ninth: shifted so the lit part fills the icon.
    drawBlocks(ctx, OPENCODE_FRAMES[second ? 1 : 0], OPENCODE_VIOLET_RGB, alpha, -2, 3, 2, 2, 1.8, 1.7);
  } else {
    // 18 px of 1 px sub-columns, lit from the second to the seventeenth: shifted one to the left.
    drawBlocks(ctx, MASCOT_FRAMES[second ? 1 : 0], CLAUDE_RGB, alpha, -1, second ? 1.5 : 3, 1, 2, 0.8, 1.7);
  }
}

// Running icons scrolled out of the list's view are left as they are until they come back into it.
function drawRunIcons(t) {
  if (!uiExpanded) return false;
  const view = panelList.getBoundingClientRect();
  for (const icon of runIcons) {
    const r = icon.canvas.getBoundingClientRect();
    if (r.bottom > view.top && r.top < view.bottom) drawIcon(icon.canvas, 'run', icon.kind, t);
  }
  return runIcons.length > 0;
}

// Each icon of a list build is drawn once, on the task after the build, with the clock of the build.
function drawBuiltIcons(icons, t) {
  setTimeout(() => {
    for (const icon of icons) if (icon.canvas.isConnected) drawIcon(icon.canvas, icon.mode, icon.kind, t);
  }, 0);
}

const SEP_SEED = 0x9E3779B9n;
const LCG_MUL = 6364136223846793005n;
const LCG_INC = 1442695040888963407n;
const U64 = (1n << 64n) - 1n;

// The width of the list's rows: a separator is as wide.
function listContentWidth() {
  const cs = getComputedStyle(panelList);
  return panelList.clientWidth - (parseFloat(cs.paddingLeft) || 0) - (parseFloat(cs.paddingRight) || 0);
}

const sepShown = new WeakMap();  // separator canvas -> the theme and width it was drawn for

function drawSeparator(canvas, width) {
  const w = width || canvas.clientWidth || panelList.clientWidth || SEP_FALLBACK_W;
  const ctx = fitCanvas(canvas, w, SEP_H);
  const dark = resolvedTheme !== 'light';
  let seed = SEP_SEED;
  for (let x = 0; x < w; x += 2) {
    seed = (seed * LCG_MUL + LCG_INC) & U64;
    const r = Number((seed >> 33n) & 0xFFFFn) / 65535;
    if (r <= 0.55) continue;
    ctx.fillStyle = dark ? 'rgba(255, 255, 255, ' + (0.06 + 0.10 * r) + ')' : 'rgba(0, 0, 0, ' + (0.10 + 0.14 * r) + ')';
    ctx.fillRect(x, 1, 1.6, 1.6);
  }
}

// A separator kept from an earlier build is drawn again only when the theme or the list's width changed.
function drawSeparatorsSoon() {
  setTimeout(() => {
    const w = listContentWidth();
    const shown = resolvedTheme + '|' + w + '|' + devicePixelRatioNow();
    for (const c of panelList.querySelectorAll('canvas.sep')) {
      if (sepShown.get(c) === shown) continue;
      sepShown.set(c, shown);
      drawSeparator(c, w);
    }
  }, 0);
}

// The indicator keeps the timer only while it shows something that moves: a still pet is drawn once.
animPainters.push((t) => drawIndicator(t) > 0 && indicatorMoving, drawRunIcons, drawPetPreviews);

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
syncVoiceButtons();
syncOpenClass();
applyShape(pill);
loadPet(PET_DEFAULT);
// The system's voice list arrives late and can change: an open menu lists it afresh.
speech.onVoicesChanged(() => rebuildMenu());
invoke('get_config', undefined, true)
  .then((c) => applyConfig(c))
  .then(() => invoke('get_state', undefined, true))
  .then((s) => applyState(s));
if (shellListen) {
  listen('state', (payload) => applyState(payload));
  listen('foreground', (payload) => onForeground(payload));
} else {
  // Not on the cover list, so the menu has an application to offer.
  lastForeground = { exe: 'chrome.exe', label: 'Google Chrome' };
}
kickAnim();

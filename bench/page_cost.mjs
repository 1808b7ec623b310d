#!/usr/bin/env node
// What the notch's page costs in the real window: the Linux program (build/linux) on an Xvfb display of its
// own, on a temporary profile whose sessions are played by copies of the tests' stand-in agent (named
// `claude`, each in a project folder with a transcript the benchmark writes). Each state is held for a while
// after a warm-up, and the CPU share (CPU time over wall time, from /proc) and private memory of the web
// process and of the program itself are printed, with the web view's painting mode and the load average
// beside each figure.
//
//   node bench/page_cost.mjs [--painting both|compositing|no-compositing] [--states empty,idle,question,busy,speaking]
//                            [--hold 60] [--warmup 20] [--theme dark|light] [--program build/linux/src/glimmerdeck]
//                            [--env NAME=VALUE ...]
//   node bench/page_cost.mjs --churn [--minutes 30] [--painting ...]
//
// The painting mode is asked of WebKit from outside (WEBKIT_FORCE_COMPOSITING_MODE or
// WEBKIT_DISABLE_COMPOSITING_MODE) and read back from the web process: it composites while it runs
// WebKit's threaded compositor. The churn mode plays 20 sessions that work, ask, get answered, finish and
// are replaced, with the voice on, opens and shuts the panel every minute and prints the web process's
// memory slope over the whole run.
//
// The machine may be shared: the load average is printed beside every figure, and so is the share of
// wall time the web process spent waiting for a CPU; a state measured while the load was above the number
// of cores is marked, since its frames may have been skipped.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { flag, option } from './options.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '..');
const CLOCK_TICKS = 100;  // USER_HZ: /proc reports CPU time in hundredths of a second on Linux
const SCREEN_W = 1920;
const SCREEN_H = 1080;
const AGENTS = 20;
const MIB = 1024 * 1024;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const PROGRAM = path.resolve(option('--program', path.join(ROOT, 'build', 'linux', 'src', 'glimmerdeck')));
const STAND_IN = path.resolve(option('--stand-in', path.join(ROOT, 'build', 'linux', 'tests', 'processes',
                                                              'kavel_stand_in_agent')));
const HOLD_S = Number(option('--hold', '60'));
const WARMUP_S = Number(option('--warmup', '20'));
const THEME = option('--theme', 'dark');
const CHURN_MIN = Number(option('--minutes', '30'));
const PAINTINGS = { both: ['compositing', 'no-compositing'], compositing: ['compositing'],
                    'no-compositing': ['no-compositing'] }[option('--painting', 'both')];
const STATES = option('--states', 'empty,idle,question,busy,speaking').split(',');
// Screenshots of the notch in the middle of each hold, into this folder (--shots DIR); with --compositor an
// xcompmgr runs on the display, so the see-through parts of the window show what is behind it.
const SHOTS = option('--shots', '');
// More of the program's environment, for trying WebKit's own switches: --env NAME=VALUE, as often as needed.
const EXTRA_ENV = process.argv.flatMap((a, i) => (a === '--env' && i + 1 < process.argv.length ? [process.argv[i + 1]] : []))
  .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]);

// ---- processes of the benchmark's own, every one ended by its id ----

const started = [];

function launch(argv, opts = {}) {
  const child = spawn(argv[0], argv.slice(1), { stdio: ['ignore', opts.log ?? 'ignore', opts.log ?? 'ignore', ...(opts.extra ?? [])],
                                                env: opts.env, cwd: opts.cwd });
  started.push(child);
  child.on('exit', () => {
    child.ended = true;
  });
  return child;
}

async function end(child, wait = 5000) {
  if (!child || child.ended) return;
  child.kill('SIGTERM');
  const deadline = Date.now() + wait;
  while (!child.ended && Date.now() < deadline) await sleep(50);
  if (!child.ended) child.kill('SIGKILL');
}

function end_all_now() {
  for (const child of started) if (!child.ended) child.kill('SIGKILL');
}
process.on('exit', end_all_now);
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    end_all_now();
    process.exit(130);
  });
}

// ---- the X server ----

async function start_display() {
  const xvfb = launch(['Xvfb', '-displayfd', '3', '-screen', '0', `${SCREEN_W}x${SCREEN_H}x24`, '-nolisten', 'tcp'],
                      { extra: ['pipe'] });
  let text = '';
  xvfb.stdio[3].on('data', (d) => {
    text += d;
  });
  const deadline = Date.now() + 30000;
  while (!/\d+\n/.test(text)) {
    if (xvfb.ended || Date.now() > deadline) throw new Error('Xvfb did not start');
    await sleep(50);
  }
  return { xvfb, display: ':' + text.trim() };
}

function x(display, args) {
  return spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
}

// The notch window of the program, as the server has it: { id, width, height } or null.
function notch_window(display) {
  const found = x(display, ['search', '--onlyvisible', '--name', '^Kavel$']);
  const id = found.stdout.trim().split('\n').filter(Boolean).pop();
  if (!id) return null;
  const g = x(display, ['getwindowgeometry', '--shell', id]).stdout;
  const num = (k) => Number((new RegExp(`${k}=(\\d+)`).exec(g) || [])[1]);
  return { id, width: num('WIDTH'), height: num('HEIGHT'), x: num('X'), y: num('Y') };
}

async function until(what, probe, seconds = 60) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const v = probe();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

// A click on the bar toggles the panel; the pointer then stays on the notch while it is open (a bare X
// server gives the focus to the window under the pointer, and the page closes its panel when it loses it)
// and leaves it when it is shut, as a user's would.
async function set_panel(display, open) {
  const want = open ? 620 : 320;
  for (let attempt = 0; attempt < 6; attempt++) {
    const w = notch_window(display);
    if (w && w.width === want) break;
    x(display, ['mousemove', String(SCREEN_W / 2), '22', 'click', '1']);
    try {
      await until('the panel to ' + (open ? 'open' : 'shut'), () => notch_window(display)?.width === want, 8);
      break;
    } catch (e) {
      if (attempt === 5) throw e;
    }
  }
  if (!open) x(display, ['mousemove', String(SCREEN_W - 4), String(SCREEN_H - 4)]);
}

// ---- the profile: settings, project folders, transcripts and the stand-in agents ----

const iso = (ms) => new Date(ms).toISOString();

class Profile {
  constructor() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'kavel-page-bench-'));
    this.home = path.join(this.root, 'home');
    this.runtime = path.join(this.root, 'run');
    fs.mkdirSync(this.runtime, { recursive: true, mode: 0o700 });
    this.agent = path.join(this.home, 'bin', 'claude');
    fs.mkdirSync(path.dirname(this.agent), { recursive: true });
    fs.copyFileSync(STAND_IN, this.agent);
    fs.chmodSync(this.agent, 0o755);
    this.sessions = [];
    this.serial = 0;
  }

  settings(fields) {
    const file = path.join(this.home, '.config', 'glimmerdeck', 'config.json');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, JSON.stringify({ name: 'Ada', voiceUri: '', style: 'standard', muted: true, theme: THEME,
                                            petAlways: true, remindMins: 0, coverApps: [], ...fields }));
  }

  // A session: its folder, its transcript (a finished exchange `ago_s` ago) and its agent.
  add(name, ago_s = 95) {
    const n = ++this.serial;
    const folder = path.join(this.home, 'work', `project-${String(n).padStart(3, '0')}`);
    fs.mkdirSync(folder, { recursive: true });
    const key = folder.replace(/[^A-Za-z0-9]/g, '-');
    const id = `aa11bb22-0000-4000-8000-${String(n).padStart(12, '0')}`;
    const file = path.join(this.home, '.claude', 'projects', key, id + '.jsonl');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const s = { n, name, folder, file, step: 0, question: null, agent: null };
    const t = Date.now() - ago_s * 1000;
    this.write(s, [{ type: 'user', timestamp: iso(t), message: { role: 'user', content: `Start on ${name}` } },
                   this.text(t, `Looked at ${name}; the first pass is done.`)], t);
    s.agent = launch([this.agent, '--name', name], { cwd: folder, env: { PATH: '/usr/bin:/bin', KAVEL_STAND_IN_SECONDS: '7200' } });
    this.sessions.push(s);
    return s;
  }

  async remove(s) {
    await end(s.agent);
    this.sessions = this.sessions.filter((o) => o !== s);
  }

  text(t, text) {
    return { type: 'assistant', timestamp: iso(t),
             message: { role: 'assistant', model: 'claude-opus-4-1', content: [{ type: 'text', text }] } };
  }

  write(s, entries, t = Date.now()) {
    fs.appendFileSync(s.file, entries.map((e) => JSON.stringify(e) + '\n').join(''));
    const when = new Date(t);
    fs.utimesSync(s.file, when, when);
  }

  // One step of work: the last tool call's result, a line of text and the next call, left running.
  work(s) {
    const t = Date.now();
    s.step++;
    const entries = [];
    if (s.step > 1) {
      entries.push({ type: 'user', timestamp: iso(t), message: { role: 'user', content: [
        { type: 'tool_result', tool_use_id: `toolu_${s.n}_${s.step - 1}`, content: 'ok' }] } });
    }
    entries.push(this.text(t, `Step ${s.step} of ${s.name}: checking the build output before the next change.`));
    entries.push({ type: 'assistant', timestamp: iso(t), message: { role: 'assistant', model: 'claude-opus-4-1', content: [
      { type: 'tool_use', id: `toolu_${s.n}_${s.step}`, name: 'Bash', input: { command: `make check STEP=${s.step}` } }] } });
    this.write(s, entries, t);
  }

  ask(s, text) {
    const t = Date.now();
    s.question = text;
    this.write(s, [{ type: 'assistant', timestamp: iso(t), message: { role: 'assistant', model: 'claude-opus-4-1', content: [
      { type: 'tool_use', id: `toolu_q${s.n}_${++s.step}`, name: 'AskUserQuestion', input: { questions: [{
        question: text, header: 'Choice', multiSelect: false,
        options: [{ label: 'Keep the current layout' }, { label: 'Use the new layout' }, { label: 'Decide later' }],
      }] } }] } }], t);
  }

  answer(s) {
    const t = Date.now();
    this.write(s, [{ type: 'user', timestamp: iso(t), message: { role: 'user', content: [
      { type: 'tool_result', tool_use_id: `toolu_q${s.n}_${s.step}`, content: 'Use the new layout' }] } }], t);
    s.question = null;
  }

  finish(s) {
    this.write(s, [this.text(Date.now(), `${s.name} is done: the tests pass and the change is ready to review.`)]);
  }

  async close() {
    for (const s of this.sessions) await end(s.agent);
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// ---- what a process costs, read from /proc ----

function read(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
}

function cpu_ticks(pid) {
  const stat = read(`/proc/${pid}/stat`);
  if (stat === null) return null;
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(f[11]) + Number(f[12]);  // utime + stime, every thread included
}

function private_bytes(pid) {
  const text = read(`/proc/${pid}/smaps_rollup`);
  if (text === null) return null;
  let kb = 0;
  for (const m of text.matchAll(/^Private_(?:Clean|Dirty|Hugetlb):\s+(\d+) kB/gm)) kb += Number(m[1]);
  return kb * 1024;
}

// Nanoseconds the process's threads have spent waiting on a run queue (summed over its live threads).
function runqueue_wait_ns(pid) {
  let sum = 0;
  let tasks = [];
  try {
    tasks = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return null;
  }
  for (const t of tasks) {
    const s = read(`/proc/${pid}/task/${t}/schedstat`);
    if (s !== null) sum += Number(s.split(' ')[1]);
  }
  return sum;
}

function thread_names(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).map((t) => (read(`/proc/${pid}/task/${t}/comm`) || '').trim());
  } catch {
    return [];
  }
}

function children_named(pid, name) {
  const out = [];
  for (const p of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    const stat = read(`/proc/${p}/stat`);
    if (stat === null) continue;
    const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (ppid === pid && comm.startsWith(name)) out.push(Number(p));
  }
  return out;
}

const loadavg = () => read('/proc/loadavg').split(' ').slice(0, 3).map(Number);

// ---- the program ----

class Program {
  constructor(profile, display, painting) {
    this.profile = profile;
    this.display = display;
    this.painting = painting;
  }

  async start() {
    const env = {
      PATH: '/usr/bin:/bin', LANG: 'C.UTF-8', HOME: this.profile.home, USERPROFILE: this.profile.home,
      XDG_RUNTIME_DIR: this.profile.runtime, DISPLAY: this.display, GDK_BACKEND: 'x11',
      MESA_SHADER_CACHE_DISABLE: 'true',
    };
    if (this.painting === 'compositing') env.WEBKIT_FORCE_COMPOSITING_MODE = '1';
    else env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
    for (const [k, v] of EXTRA_ENV) env[k] = v;
    this.log = path.join(this.profile.root, 'program.log');
    this.child = launch([PROGRAM], { env, cwd: this.profile.home, log: fs.openSync(this.log, 'w') });
    this.web = await until('the web process', () => children_named(this.child.pid, 'WebKitWebProces')[0], 60);
    await until('the notch window', () => notch_window(this.display), 60);
  }

  // What the web process paints with: WebKit's threaded compositor runs only in compositing mode.
  mode() {
    return thread_names(this.web).some((n) => /Compositor/.test(n)) ? 'compositing' : 'no-compositing';
  }

  alive() {
    return !this.child.ended && read(`/proc/${this.web}/stat`) !== null;
  }

  errors() {
    return read(this.log) || '';
  }

  async stop() {
    await end(this.child);
  }
}

function screenshot(display, name) {
  const w = notch_window(display);
  if (!w) return;
  fs.mkdirSync(SHOTS, { recursive: true });
  const file = path.join(SHOTS, name.replace(/[^A-Za-z0-9]+/g, '-') + '.png');
  spawnSync('import', ['-window', 'root', '-crop', `${w.width}x${w.height}+${w.x}+${w.y}`, file],
            { env: { ...process.env, DISPLAY: display } });
  console.log(`${''.padEnd(34)} screenshot: ${file}`);
}

// Holds the state for `seconds` and measures it. Memory is read every 5 s: the last reading and the peak.
async function measure(program, seconds, shot = '') {
  const pids = { web: program.web, native: program.child.pid };
  const t0 = process.hrtime.bigint();
  const cpu0 = { web: cpu_ticks(pids.web), native: cpu_ticks(pids.native) };
  const wait0 = runqueue_wait_ns(pids.web);
  const load0 = loadavg();
  const peak = { web: 0, native: 0 };
  const last = { web: 0, native: 0 };
  const end_at = Date.now() + seconds * 1000;
  let shot_at = SHOTS && shot ? Date.now() + (seconds * 1000) / 2 : Infinity;
  while (Date.now() < end_at) {
    if (Date.now() >= shot_at) {
      screenshot(program.display, `${shot} ${program.painting} ${THEME}`);
      shot_at = Infinity;
    }
    for (const k of ['web', 'native']) {
      const b = private_bytes(pids[k]);
      if (b === null) throw new Error(`the ${k} process ended:\n${program.errors()}`);
      last[k] = b;
      peak[k] = Math.max(peak[k], b);
    }
    await sleep(Math.min(5000, Math.max(0, end_at - Date.now()), Math.max(0, shot_at - Date.now())));
  }
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const cpu = {};
  for (const k of ['web', 'native']) {
    const c = cpu_ticks(pids[k]);
    if (c === null) throw new Error(`the ${k} process ended:\n${program.errors()}`);
    cpu[k] = (c - cpu0[k]) / CLOCK_TICKS / wall;
    last[k] = private_bytes(pids[k]);
    peak[k] = Math.max(peak[k], last[k]);
  }
  const waited = (runqueue_wait_ns(pids.web) - wait0) / 1e9 / wall;
  const load1 = loadavg();
  return { cpu, last, peak, wall, waited, load: [load0[0], load1[0]], mode: program.mode() };
}

const pct = (v) => (v * 100).toFixed(2).padStart(6) + ' %';
const mb = (b) => (b / MIB).toFixed(1).padStart(6) + ' MiB';

function report(state, painting, m) {
  const loaded = Math.max(...m.load) > os.cpus().length;
  console.log(`${state.padEnd(34)} ${m.mode.padEnd(14)} web ${pct(m.cpu.web)} ${mb(m.last.web)} (peak ${mb(m.peak.web)})` +
              `  native ${pct(m.cpu.native)} ${mb(m.last.native)}  load ${m.load.map((l) => l.toFixed(2)).join('->')}` +
              `  web waited for a CPU ${pct(m.waited)}${loaded ? '  LOADED: frames may have been skipped' : ''}` +
              (m.mode !== painting ? `  (asked for ${painting})` : ''));
}

// ---- the states ----

// Keeps the given sessions working: each takes a step every 8 s, staggered, so none is ever older than
// the 30 s after which a session counts as no longer busy.
function keep_busy(profile, sessions) {
  let i = 0;
  const timer = setInterval(() => {
    profile.work(sessions[i % sessions.length]);
    i++;
  }, 8000 / sessions.length);
  return () => clearInterval(timer);
}

const QUESTIONS = [
  'The settings page now loads its sections lazily; should the old eager path stay behind a flag for a release?',
  'Two of the integration tests depend on the order of the fixtures; should they be rewritten or pinned as they are?',
  'The migration adds a column with a default; should it run in the same release as the code that reads it?',
  'The cache keeps entries for a day; should the limit follow the size of the data or stay fixed at one day?',
];

const SCENARIOS = {
  // No sessions at all, shut and open.
  async empty({ profile, program, display }) {
    await sleep(WARMUP_S * 1000);
    report('no sessions, shut', program.painting, await measure(program, HOLD_S, 'no sessions shut'));
    await set_panel(display, true);
    await sleep(WARMUP_S * 1000);
    report('no sessions, open', program.painting, await measure(program, HOLD_S, 'no sessions open'));
  },

  // Twenty live sessions, all waiting at their prompt, reminders off: nothing moves.
  async idle({ program }) {
    await sleep(WARMUP_S * 1000);
    report(`${AGENTS} idle sessions, shut`, program.painting, await measure(program, HOLD_S, 'idle shut'));
  },

  // One live session with a question, the pet on the bar, reminders every 2 minutes: the pulse starts once
  // the question has waited one interval.
  async question({ profile, program }, setup) {
    const waited = (Date.now() - setup.asked) / 1000;
    await sleep(Math.max(WARMUP_S, 125 - waited) * 1000);
    report('one question waiting, shut', program.painting, await measure(program, HOLD_S, 'question shut'));
  },

  // Twenty sessions at work; shut, open, shut again (what the panel gave back a minute after shutting).
  async busy({ profile, program, display }) {
    const stop = keep_busy(profile, profile.sessions);
    try {
      await sleep(WARMUP_S * 1000);
      const shut = await measure(program, HOLD_S, 'busy shut');
      report(`${AGENTS} busy sessions, shut`, program.painting, shut);
      await set_panel(display, true);
      await sleep(WARMUP_S * 1000);
      const open = await measure(program, HOLD_S, 'busy open');
      report(`${AGENTS} busy sessions, open`, program.painting, open);
      await set_panel(display, false);
      const again = await measure(program, HOLD_S);
      report(`${AGENTS} busy, a minute after shutting`, program.painting, again);
      console.log(`${''.padEnd(34)} memory: ${mb(shut.last.web)} shut, ${mb(open.peak.web)} at most open, ` +
                  `${mb(again.last.web)} a minute after shutting (${mb(again.last.web - shut.last.web)} above the shut figure)`);
    } finally {
      stop();
    }
  },

  // The notch speaking, shut: a new question every 6 s, so one line follows another for the whole hold.
  async speaking({ profile, program }) {
    const s = profile.sessions[0];
    let k = 0;
    const next = () => {
      if (s.question !== null) profile.answer(s);
      profile.ask(s, QUESTIONS[k++ % QUESTIONS.length]);
    };
    next();
    const timer = setInterval(next, 6000);
    try {
      await sleep(WARMUP_S * 1000);
      report('speaking, shut', program.painting, await measure(program, HOLD_S, 'speaking shut'));
    } finally {
      clearInterval(timer);
    }
  },
};

// What each state's profile holds before the program starts.
const SETUPS = {
  empty: (profile) => profile.settings({}),
  idle: (profile) => {
    profile.settings({});
    for (let i = 1; i <= AGENTS; i++) profile.add(`Task ${i}`);
  },
  question: (profile) => {
    profile.settings({ remindMins: 2 });
    profile.ask(profile.add('Layout'), QUESTIONS[0]);
    return { asked: Date.now() };
  },
  busy: (profile) => {
    profile.settings({});
    for (let i = 1; i <= AGENTS; i++) profile.work(profile.add(`Task ${i}`));
  },
  speaking: (profile) => {
    profile.settings({ muted: false });
    profile.add('Layout');
  },
};

// A sound server with a silent sink of its own, so the web view's speech engine has somewhere to play.
async function start_sound(profile) {
  const pulse = launch(['pulseaudio', '-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no',
                        '--load=module-null-sink sink_name=quiet', '--load=module-native-protocol-unix auth-anonymous=1'],
                       { env: { PATH: '/usr/bin:/bin', HOME: profile.home, XDG_RUNTIME_DIR: profile.runtime } });
  await until('the sound server', () => fs.existsSync(path.join(profile.runtime, 'pulse', 'native')), 30);
  return pulse;
}

async function run_state(name, painting, display) {
  const profile = new Profile();
  let pulse = null;
  let program = null;
  try {
    if (name === 'speaking') pulse = await start_sound(profile);
    const setup = SETUPS[name](profile) || {};
    program = new Program(profile, display, painting);
    await program.start();
    await SCENARIOS[name]({ profile, program, display }, setup);
    if (!program.alive()) throw new Error(`the program or its web process ended:\n${program.errors()}`);
  } catch (e) {
    // A web process that crashes (WebKit's software GL painting has been seen to) ends this state's
    // figures, not the whole run.
    console.log(`${name} (${painting}): not measured to the end: ${e.message.split('\n')[0]} (the kernel log, dmesg, ` +
                `names a crashed process)`);
  } finally {
    if (program) await program.stop();
    await end(pulse);
    await profile.close();
  }
}

// ---- half an hour of churn ----

// A small fixed generator, so two runs play the same half hour.
function lcg(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

async function churn(painting, display) {
  const profile = new Profile();
  const pulse = await start_sound(profile);
  profile.settings({ muted: false, remindMins: 2 });
  for (let i = 1; i <= AGENTS; i++) profile.work(profile.add(`Task ${i}`));
  const program = new Program(profile, display, painting);
  const random = lcg(24);
  let replaced = 0;
  // Every 2 s one session does something: mostly a step of work, sometimes a question, an answer, the end
  // of its turn, or its agent ends and a new session takes its place.
  const tick = async () => {
    const s = profile.sessions[Math.floor(random() * profile.sessions.length)];
    const r = random();
    if (s.question !== null) {
      if (r < 0.5) profile.answer(s);
    } else if (r < 0.55) profile.work(s);
    else if (r < 0.7) profile.ask(s, QUESTIONS[Math.floor(random() * QUESTIONS.length)]);
    else if (r < 0.85) profile.finish(s);
    else {
      await profile.remove(s);
      profile.work(profile.add(`Task ${AGENTS + ++replaced}`, 5));
    }
  };
  let busy = false;
  const timer = setInterval(async () => {
    if (busy) return;
    busy = true;
    try {
      await tick();
    } finally {
      busy = false;
    }
  }, 2000);
  const samples = [];  // [minutes since the start, web private bytes]
  const t0 = Date.now();
  try {
    await program.start();
    await sleep(WARMUP_S * 1000);
    const windows = { shut: [], open: [] };
    let first_open = null;
    let open = false;
    while (Date.now() - t0 < CHURN_MIN * 60000) {
      open = !open;
      await set_panel(display, open);
      const m = await measure(program, 60);
      samples.push([(Date.now() - t0) / 60000, m.last.web]);
      if (open && first_open === null) first_open = m.peak.web;
      windows[open ? 'open' : 'shut'].push(m);
      report(`churn ${((Date.now() - t0) / 60000).toFixed(0).padStart(2)} min, ${open ? 'open' : 'shut'}`, painting, m);
      if (!program.alive()) throw new Error(`the program or its web process ended:\n${program.errors()}`);
    }
    // Least squares over the readings at the end of each minute, in MiB per 10 minutes.
    const n = samples.length;
    const mx = samples.reduce((a, [t]) => a + t, 0) / n;
    const my = samples.reduce((a, [, b]) => a + b, 0) / n;
    const sxy = samples.reduce((a, [t, b]) => a + (t - mx) * (b - my), 0);
    const sxx = samples.reduce((a, [t]) => a + (t - mx) ** 2, 0);
    const slope = sxx > 0 ? (sxy / sxx) * 10 / MIB : 0;
    const range = (ms, k) => {
      const v = ms.map((m) => m.cpu[k]);
      return `${pct(Math.min(...v))} to ${pct(Math.max(...v))}`;
    };
    console.log(`churn summary (${painting}): web CPU shut ${range(windows.shut, 'web')}, open ${range(windows.open, 'web')}; ` +
                `web private memory ${mb(first_open)} after the first open, ${mb(samples[n - 1][1])} at the end; ` +
                `slope ${slope.toFixed(2)} MiB per 10 minutes over ${n} readings`);
  } finally {
    clearInterval(timer);
    await program.stop();
    await end(pulse);
    await profile.close();
  }
}

async function main() {
  for (const file of [PROGRAM, STAND_IN]) {
    if (!fs.existsSync(file)) {
      console.error(`${file} is missing: build the Linux program first (cmake --build build/linux)`);
      process.exit(1);
    }
  }
  const { xvfb, display } = await start_display();
  if (flag('--compositor')) launch(['xcompmgr'], { env: { ...process.env, DISPLAY: display } });
  try {
    console.log(`page cost on ${os.cpus().length} cores, ${HOLD_S} s per state after ${WARMUP_S} s of warm-up, theme ${THEME}; ` +
                `CPU share is CPU time over wall time (1 = one core)`);
    for (const painting of PAINTINGS) {
      if (flag('--churn')) await churn(painting, display);
      else for (const name of STATES) await run_state(name, painting, display);
    }
  } finally {
    await end(xvfb);
  }
}

main().catch((e) => {
  console.error(e.stack || e.message || e);
  end_all_now();
  process.exit(1);
});

#!/usr/bin/env node
// Runs the real agents (Claude Code, its daemon, OpenCode, Codex) as test peers: a temporary profile, our scripted model
// server on 127.0.0.1, the agents inside a tmux server of the scenario's own, and a teardown that ends every
// process by its own id. Each command prints one JSON line on stdout; failures print a message on stderr and exit
// 1 (77 when the agents are not installed, so a test can skip). See README.md beside this file.

import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const BIN = path.join(HERE, 'node_modules', '.bin');
// Started through npm's link named `claude`, as a user's install would be: the process's comm is then `claude`.
const CLAUDE = path.join(BIN, 'claude');
const OPENCODE = path.join(BIN, 'opencode');
const CODEX = path.join(BIN, 'codex');
const MARKER = 'KAVEL_PEERS_SCENARIO';
const EXIT_MISSING = 77;
const COLUMNS = 200;
const ROWS = 50;

export class HarnessError extends Error {
  constructor(message, code = 1) {
    super(message);
    this.code = code;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a value other than undefined/false/null, or fails after `seconds` with `what`
// and whatever `details` can tell (usually the screen).
// Every wait is for a condition, with bounds generous enough for a machine busy with other work.
export async function wait_for(what, probe, { seconds = 120, interval = 100, details } = {}) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== false && value !== null) return value;
    if (Date.now() >= deadline) {
      const extra = details ? `\n${await details()}` : '';
      throw new HarnessError(`timed out after ${seconds}s waiting for ${what}${extra}`);
    }
    await sleep(interval);
  }
}

function read_json(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return undefined;
  }
}

function write_json_atomic(file, value) {
  const part = `${file}.${process.pid}.part`;
  fs.writeFileSync(part, `${JSON.stringify(value, null, 2)}\n`);
  fs.renameSync(part, file);
}

function scenario_file(dir) {
  return path.join(dir, 'scenario.json');
}

function load(dir) {
  const scenario = read_json(scenario_file(path.resolve(dir)));
  if (!scenario) throw new HarnessError(`no scenario in ${dir}`);
  return scenario;
}

function save(scenario) {
  write_json_atomic(scenario_file(scenario.dir), scenario);
}

function check_installed() {
  for (const bin of [CLAUDE, OPENCODE]) {
    if (!fs.existsSync(bin)) {
      throw new HarnessError(`${bin} is missing: the peer agents are not installed (run scripts/setup)`, EXIT_MISSING);
    }
  }
}

// The agents get this environment and nothing of the caller's, so a developer's own settings (API keys, XDG
// folders, config dirs) never leak into a test.
function peer_env(scenario) {
  return {
    PATH: [BIN, path.dirname(process.execPath), '/usr/local/bin', '/usr/bin', '/bin'].join(':'),
    HOME: scenario.home,
    USER: os.userInfo().username,
    LOGNAME: os.userInfo().username,
    SHELL: '/bin/bash',
    LANG: 'C.UTF-8',
    TERM: 'tmux-256color',
    ANTHROPIC_BASE_URL: scenario.baseUrl,
    ANTHROPIC_API_KEY: scenario.apiKey,
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
    DISABLE_AUTOUPDATER: '1',
    OPENCODE_DISABLE_AUTOUPDATE: '1',
    OPENCODE_DISABLE_MODELS_FETCH: '1',
    [MARKER]: scenario.dir,
  };
}

// Codex refuses to make its helper programs under the system's temporary folder, where the scenario's profile
// lies; a temporary folder of the scenario's own is not above the profile.
function codex_env(scenario) {
  return { ...peer_env(scenario), TMPDIR: path.join(scenario.dir, 'tmp') };
}

function check_codex() {
  if (!fs.existsSync(CODEX)) {
    throw new HarnessError(`${CODEX} is missing: Codex is not installed (run scripts/setup)`, EXIT_MISSING);
  }
}

// Codex reads its provider from the profile: our server's Responses API, with the scenario's key, and every
// scenario folder trusted so that the interactive program starts at its prompt.
function write_codex_config(scenario) {
  const folder = path.join(scenario.home, '.codex');
  fs.mkdirSync(folder, { recursive: true });
  fs.mkdirSync(path.join(scenario.dir, 'tmp'), { recursive: true });
  const lines = [
    'model = "peer-model"',
    'model_provider = "local"',
    'check_for_update_on_startup = false',
    // The harness types a whole line at once and then Enter; taken for a paste, that Enter can be swallowed
    // as part of the burst instead of sending the line.
    'disable_paste_burst = true',
    '',
    '[model_providers.local]',
    'name = "local"',
    `base_url = ${JSON.stringify(`${scenario.baseUrl}/v1`)}`,
    'env_key = "ANTHROPIC_API_KEY"',
    'wire_api = "responses"',
    '',
  ];
  for (const f of scenario.folders) lines.push(`[projects.${JSON.stringify(f)}]`, 'trust_level = "trusted"', '');
  fs.writeFileSync(path.join(folder, 'config.toml'), lines.join('\n'));
}

// Claude Code keys its project folders by the working folder with every UTF-16 code unit that is not a letter or
// digit turned into '-'; a key over 200 characters is cut to 200 and gets '-' and a hash of the folder (31 * h +
// unit over its code units, 32-bit, its magnitude in base 36), as seen with 2.1.347.
export function project_key(folder) {
  const key = folder.replace(/[^A-Za-z0-9]/g, '-');
  if (key.length <= 200) return key;
  let h = 0;
  for (let i = 0; i < folder.length; i++) h = (Math.imul(h, 31) + folder.charCodeAt(i)) | 0;
  return `${key.slice(0, 200)}-${Math.abs(h).toString(36)}`;
}

// Where Claude Code keeps the transcript of the session `id` that runs in `folder`.
function transcript_path(scenario, folder, id) {
  return path.join(scenario.home, '.claude', 'projects', project_key(folder), `${id}.jsonl`);
}

function trust_folder(scenario, folder) {
  const file = path.join(scenario.home, '.claude.json');
  const config = read_json(file) || {};
  config.projects = config.projects || {};
  if (config.projects[folder]?.hasTrustDialogAccepted) return;
  config.projects[folder] = { ...(config.projects[folder] || {}), hasTrustDialogAccepted: true, hasCompletedProjectOnboarding: true };
  write_json_atomic(file, config);
}

function claude_version() {
  const pkg = read_json(path.join(HERE, 'node_modules', '@anthropic-ai', 'claude-code', 'package.json'));
  return pkg?.version || '0.0.0';
}

// ---- tmux, one server per scenario on a socket inside it

function tmux(scenario, args, { check = true } = {}) {
  const result = spawnSync('tmux', ['-S', scenario.tmux.socket, '-f', scenario.tmux.config, ...args], {
    encoding: 'utf8',
    env: peer_env(scenario),
  });
  if (check && result.status !== 0) {
    throw new HarnessError(`tmux ${args.join(' ')}: ${(result.stderr || '').trim() || `exit ${result.status}`}`);
  }
  return result;
}

export function screen(scenario, session) {
  return tmux(scenario, ['capture-pane', '-p', '-t', `=${session}:`]).stdout;
}

function pane_dead(scenario, session) {
  const result = tmux(scenario, ['display-message', '-p', '-t', `=${session}:`, '#{pane_dead} #{pane_dead_status}'], { check: false });
  const [dead, status] = (result.stdout || '').trim().split(' ');
  return dead === '1' ? status || '?' : null;
}

// A program that died never draws what a wait looks for; saying so at once beats a time-out.
function check_alive(scenario, session) {
  const status = pane_dead(scenario, session);
  if (status !== null) {
    throw new HarnessError(`${scenario.sessions[session]?.argv?.join(' ') || session} exited (status ${status})\n${screen_or_note(scenario, session)}`);
  }
}

function screen_or_note(scenario, session) {
  try {
    return `screen of ${session}:\n${screen(scenario, session)}`;
  } catch (e) {
    return `(no screen of ${session}: ${e.message})`;
  }
}

// Lines wrap and the agents pad with spaces, so text is looked for with all white space taken out.
const squeeze = (text) => text.replace(/\s+/g, '');

export async function wait_screen(scenario, session, text, seconds = 180) {
  const wanted = squeeze(text);
  return wait_for(`"${text}" on ${session}`, () => {
    const shown = screen(scenario, session);
    if (squeeze(shown).includes(wanted)) return shown;
    check_alive(scenario, session);
    return undefined;
  }, { seconds, details: () => screen_or_note(scenario, session) });
}

function new_session(scenario, session, cwd, argv) {
  if (scenario.sessions[session]) throw new HarnessError(`tmux session ${session} exists already`);
  tmux(scenario, ['new-session', '-d', '-s', session, '-x', String(COLUMNS), '-y', String(ROWS), '-c', cwd, '--', ...argv]);
  const pid = Number(tmux(scenario, ['display-message', '-p', '-t', `=${session}:`, '#{pane_pid}']).stdout.trim());
  if (!scenario.tmux.pid) {
    scenario.tmux.pid = Number(tmux(scenario, ['display-message', '-p', '#{pid}']).stdout.trim());
  }
  scenario.sessions[session] = { pid, cwd, argv };
  save(scenario);
  return pid;
}

const occurrences = (haystack, needle) => (needle ? haystack.split(needle).length - 1 : 0);

export async function type_line(scenario, session, text, seconds = 180) {
  // Enter right behind the text can arrive before the input field has taken the text in, so the text is first
  // seen on the screen once more than before (the same line may stand there from an earlier turn).
  const tail = squeeze(text.slice(-40));
  const before = occurrences(squeeze(screen(scenario, session)), tail);
  tmux(scenario, ['send-keys', '-t', `=${session}:`, '-l', text]);
  await wait_for(`"${text}" typed into ${session}`, () => occurrences(squeeze(screen(scenario, session)), tail) > before, {
    seconds,
    details: () => screen_or_note(scenario, session),
  });
  tmux(scenario, ['send-keys', '-t', `=${session}:`, 'Enter']);
}

// Closes a tmux session as a user closes a terminal window: its program gets the hang-up.
export function end_session(scenario, session) {
  tmux(scenario, ['kill-session', '-t', `=${session}`]);
}

export function send_keys(scenario, session, keys) {
  tmux(scenario, ['send-keys', '-t', `=${session}:`, ...keys]);
}

// ---- the model server

async function control(scenario, method, route, body) {
  const response = await fetch(`${scenario.baseUrl}/_control/${route}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const value = await response.json();
  if (!value.ok) throw new HarnessError(`model server: ${value.error}`);
  return value;
}

export const queue_replies = (scenario, replies) => control(scenario, 'POST', 'replies', replies);
export const release = (scenario) => control(scenario, 'POST', 'release');
export const requests = async (scenario) => (await control(scenario, 'GET', 'requests')).requests;

// ---- start

export async function start({ script, folders = [], owner, ttl = 900 } = {}) {
  check_installed();
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kavel-peers-')));
  const home = path.join(dir, 'home');
  const work = path.join(dir, 'work');
  const scenario = {
    dir,
    home,
    work,
    folders: [work],
    apiKey: `sk-ant-peers-${crypto.randomBytes(16).toString('hex')}`,
    port: 0,
    baseUrl: '',
    server: { pid: 0, log: path.join(dir, 'server.log') },
    tmux: { socket: path.join(dir, 'tmux.sock'), config: path.join(dir, 'tmux.conf'), pid: 0 },
    sessions: {},
    claude: {},
    bg: {},
    opencode: {},
    codex: {},
    daemon: null,
    watcher: 0,
  };
  fs.mkdirSync(home);
  fs.mkdirSync(work);
  for (const name of folders) {
    if (!/^[A-Za-z0-9._-]+$/.test(name) || name === '.' || name === '..') throw new HarnessError(`bad folder name ${name}`);
    const folder = path.join(dir, name);
    fs.mkdirSync(folder, { recursive: true });
    scenario.folders.push(folder);
  }
  save(scenario);
  try {
    // Onboarding, the key prompt and the trust dialog would each stop the agent before its prompt.
    write_json_atomic(path.join(home, '.claude.json'), {
      hasCompletedOnboarding: true,
      lastOnboardingVersion: claude_version(),
      customApiKeyResponses: { approved: [scenario.apiKey.slice(-20)], rejected: [] },
      projects: Object.fromEntries(scenario.folders.map((f) => [f, { hasTrustDialogAccepted: true, hasCompletedProjectOnboarding: true }])),
    });
    fs.writeFileSync(scenario.tmux.config, [
      `set -g default-terminal tmux-256color`,
      `set -g default-size ${COLUMNS}x${ROWS}`,
      `set -g status off`,
      `set -g focus-events on`,
      // A pane whose program died keeps its last screen, which is what a failing test wants to see.
      `set -g remain-on-exit on`,
      `set -g history-limit 10000`,
      '',
    ].join('\n'));

    const port_file = path.join(dir, 'server.port');
    const log = fs.openSync(scenario.server.log, 'a');
    const args = [path.join(HERE, 'model_server.mjs'), '--port-file', port_file];
    if (script) args.push('--script', path.resolve(script));
    const server = spawn(process.execPath, args, { detached: true, stdio: ['ignore', log, log], env: { PATH: process.env.PATH || '/usr/bin:/bin', [MARKER]: dir } });
    fs.closeSync(log);
    scenario.server.pid = server.pid;
    server.unref();
    save(scenario);
    let exited = null;
    server.on('exit', (code) => { exited = code; });
    scenario.port = await wait_for('the model server to listen', () => {
      if (exited !== null) throw new HarnessError(`the model server exited (${exited}): ${fs.readFileSync(scenario.server.log, 'utf8').trim()}`);
      const text = fs.existsSync(port_file) ? fs.readFileSync(port_file, 'utf8').trim() : '';
      return text ? Number(text) : undefined;
    }, { seconds: 60 });
    scenario.baseUrl = `http://127.0.0.1:${scenario.port}`;
    // Opencode reads its provider from the profile; pointed at our server it runs real turns offline.
    const oc_config = path.join(home, '.config', 'opencode');
    fs.mkdirSync(oc_config, { recursive: true });
    write_json_atomic(path.join(oc_config, 'opencode.json'), {
      $schema: 'https://opencode.ai/config.json',
      autoupdate: false,
      share: 'disabled',
      model: 'anthropic/claude-sonnet-4-5',
      provider: { anthropic: { options: { baseURL: `${scenario.baseUrl}/v1`, apiKey: scenario.apiKey } } },
    });
    write_codex_config(scenario);
    if (owner) {
      const watcher = spawn(process.execPath, [fileURLToPath(import.meta.url), 'watch', dir, String(owner), String(ttl)], {
        detached: true,
        stdio: 'ignore',
      });
      scenario.watcher = watcher.pid;
      watcher.unref();
    }
    save(scenario);
    return scenario;
  } catch (e) {
    await stop(scenario, { keep: false });
    throw e;
  }
}

// ---- Claude Code, interactive

function unique_session(scenario, prefix) {
  for (let n = 1; ; n++) if (!scenario.sessions[`${prefix}-${n}`]) return `${prefix}-${n}`;
}

function resolve_folder(scenario, cwd) {
  const folder = cwd ? path.resolve(scenario.dir, cwd) : scenario.work;
  fs.mkdirSync(folder, { recursive: true });
  return folder;
}

export async function claude(scenario, { name, mode, cwd, session, args = [], seconds = 180 } = {}) {
  const folder = resolve_folder(scenario, cwd);
  trust_folder(scenario, folder);
  const tmux_session = session || unique_session(scenario, 'claude');
  const argv = [CLAUDE];
  if (name) argv.push('--name', name);
  if (mode) argv.push('--permission-mode', mode);
  argv.push(...args);
  const pid = new_session(scenario, tmux_session, folder, argv);
  const registry = path.join(scenario.home, '.claude', 'sessions', `${pid}.json`);
  const entry = await wait_for(`the registry ${registry}`, () => check_alive(scenario, tmux_session) || read_json(registry), {
    seconds,
    details: () => screen_or_note(scenario, tmux_session),
  });
  // The input line is drawn last; keys typed before it are lost. It is the prompt sign right under a rule (a
  // dialog's choices carry the same sign, but no rule above them).
  await wait_for(`the prompt of ${tmux_session}`, () => {
    const lines = screen(scenario, tmux_session).split('\n');
    if (lines.some((line, i) => i > 0 && line.trimStart().startsWith('❯') && /^─{8}/.test(lines[i - 1].trim()))) return true;
    check_alive(scenario, tmux_session);
    return false;
  }, { seconds, details: () => screen_or_note(scenario, tmux_session) });
  const info = {
    session: tmux_session,
    pid,
    cwd: folder,
    argv,
    sessionId: entry.sessionId,
    registry,
    transcript: transcript_path(scenario, folder, entry.sessionId),
  };
  scenario.claude[tmux_session] = info;
  save(scenario);
  return info;
}

// ---- Claude Code in a real X terminal (xterm), for tests that type into its window

// The xterm's log: everything the terminal was sent, escape sequences and all.
export function xterm_log(scenario, session) {
  const info = scenario.xterms?.[session];
  if (!info) throw new HarnessError(`no xterm session ${session}`);
  try {
    return fs.readFileSync(info.log, 'utf8');
  } catch {
    return '';
  }
}

function children_of(pid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) found.push(Number(entry));
    } catch {
      // gone
    }
  }
  return found;
}

function cwd_of(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/cwd`);
  } catch {
    return null;
  }
}

function read_text(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

function comm_of(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return null;
  }
}

// Quoted for sh: inside single quotes only the quote itself needs care.
const shell_quote = (arg) => `'${String(arg).replaceAll("'", "'\\''")}'`;

// The agent as the direct child of an xterm on the display that DISPLAY names: `claude`, or with `agent` 'codex'
// Codex. Claude Code is ready once its registry exists and its prompt sign has been drawn (a prompt in `args`
// starts a turn at once; a question it brings also draws that sign); Codex once its process runs and its xterm
// has drawn its composer's hint (its rollout appears with its first turn, which a prompt in `args` starts).
// With `outer`, that xterm is itself started by a shell in another xterm, which then reads what is typed into
// it (the outer log records it): the terminal from which the session's terminal was opened.
export async function xterm(scenario, { name, mode, cwd, args = [], seconds = 60, agent = 'claude', outer = false } = {}) {
  if (!process.env.DISPLAY) throw new HarnessError('xterm needs DISPLAY');
  if (agent !== 'claude' && agent !== 'codex') throw new HarnessError(`xterm: no agent ${agent}`);
  const codex = agent === 'codex';
  const folder = resolve_folder(scenario, cwd);
  if (codex) check_codex();
  else trust_folder(scenario, folder);
  scenario.xterms = scenario.xterms || {};
  let n = 1;
  while (scenario.xterms[`xterm-${n}`]) n++;
  const session = `xterm-${n}`;
  const log = path.join(scenario.dir, `${session}.log`);
  const argv = codex ? ['/usr/bin/env', `TMPDIR=${codex_env(scenario).TMPDIR}`, CODEX] : [CLAUDE];
  if (name) argv.push('--name', name);
  if (mode) argv.push('--permission-mode', mode);
  argv.push(...args);
  const terminal = (title, log_file, command) =>
    ['xterm', '-geometry', `${COLUMNS}x${ROWS}`, '-title', title, '-l', '-lf', log_file, '-e', ...command];
  const outer_log = outer ? path.join(scenario.dir, `${session}-outer.log`) : null;
  const started = outer
    ? terminal(`${session}-outer`, outer_log, ['/bin/sh', '-c', `${terminal(session, log, argv).map(shell_quote).join(' ')} & exec cat`])
    : terminal(session, log, argv);
  const child = spawn(started[0], started.slice(1), {
    cwd: folder,
    env: { ...(codex ? codex_env(scenario) : peer_env(scenario)), DISPLAY: process.env.DISPLAY, TERM: 'xterm-256color' },
    detached: true,
    stdio: 'ignore',
  });
  child.unref();
  const outer_pid = outer ? child.pid : null;
  const xterm_pid = !outer ? child.pid : await wait_for(`the session's xterm under xterm ${outer_pid}`, () => {
    if (ended(outer_pid)) throw new HarnessError(`xterm ${outer_pid} ended`);
    for (const shell of children_of(outer_pid)) {
      const inner = children_of(shell).find((c) => comm_of(c) === 'xterm' && !ended(c));
      if (inner) return inner;
    }
    return undefined;
  }, { seconds });
  const pid = await wait_for(`${agent} under xterm ${xterm_pid}`, () => {
    if (ended(xterm_pid)) throw new HarnessError(`xterm ${xterm_pid} ended`);
    return children_of(xterm_pid).find((c) => !ended(c));
  }, { seconds });
  const info = { session, agent, pid, xtermPid: xterm_pid, log, cwd: folder, argv };
  if (outer) Object.assign(info, { outerPid: outer_pid, outerLog: outer_log });
  scenario.xterms[session] = info;
  save(scenario);
  if (codex) {
    await wait_for(`the composer of ${session}`, () => squeeze(xterm_log(scenario, session)).includes(squeeze('Ask Codex')), {
      seconds,
      details: () => xterm_log(scenario, session).slice(-2000),
    });
    return info;
  }
  const registry = path.join(scenario.home, '.claude', 'sessions', `${pid}.json`);
  const entry = await wait_for(`the registry ${registry}`, () => read_json(registry), { seconds });
  await wait_for(`the prompt of ${session}`, () => xterm_log(scenario, session).includes('❯'), {
    seconds,
    details: () => xterm_log(scenario, session).slice(-2000),
  });
  Object.assign(info, { sessionId: entry.sessionId, registry, transcript: transcript_path(scenario, folder, entry.sessionId) });
  scenario.xterms[session] = info;
  save(scenario);
  return info;
}

// ---- Claude Code in the tabs of one terminal window (Xfce Terminal)

// One Claude Code session per folder, each in a tab of one Xfce Terminal window on the display that DISPLAY
// names, the last tab showing: one terminal process serving every tab, as tabbed terminals do. Each agent runs
// under `script`, whose log records what its tab shows. Returns once every session's registry exists and its
// prompt sign has been drawn.
export async function tabs(scenario, { cwds = [], seconds = 60 } = {}) {
  if (!process.env.DISPLAY) throw new HarnessError('tabs needs DISPLAY');
  if (cwds.length < 1) throw new HarnessError('tabs needs a folder for each tab');
  const folders = cwds.map((cwd) => resolve_folder(scenario, cwd));
  for (const folder of folders) trust_folder(scenario, folder);
  scenario.tabs = scenario.tabs || {};
  let n = 1;
  while (scenario.tabs[`tabs-${n}`]) n++;
  const window = `tabs-${n}`;
  const args = ['--disable-server', '--title', window, '--geometry', `${COLUMNS}x${ROWS}`];
  const logs = folders.map((_, i) => path.join(scenario.dir, `${window}-${i + 1}.log`));
  folders.forEach((folder, i) => {
    if (i > 0) args.push('--tab');
    const command = ['script', '--quiet', '--flush', '--command', shell_quote(CLAUDE), logs[i]];
    args.push('--working-directory', folder, '--command', command.map(shell_quote).join(' '));
  });
  const child = spawn('xfce4-terminal', args, {
    cwd: folders[0],
    env: { ...peer_env(scenario), DISPLAY: process.env.DISPLAY, NO_AT_BRIDGE: '1' },
    detached: true,
    stdio: 'ignore',
  });
  child.unref();
  const terminal_pid = child.pid;
  const descendants = (pid) => children_of(pid).flatMap((c) => [c, ...descendants(c)]);
  const sessions = [];
  for (const [i, folder] of folders.entries()) {
    const pid = await wait_for(`claude in tab ${i + 1} of ${window}`, () => {
      if (ended(terminal_pid)) throw new HarnessError(`xfce4-terminal ${terminal_pid} ended`);
      return descendants(terminal_pid).find((c) => comm_of(c) === 'claude' && !ended(c) && cwd_of(c) === folder);
    }, { seconds });
    const registry = path.join(scenario.home, '.claude', 'sessions', `${pid}.json`);
    const entry = await wait_for(`the registry ${registry}`, () => read_json(registry), { seconds });
    await wait_for(`the prompt of tab ${i + 1}`, () => read_text(logs[i]).includes('❯'), {
      seconds,
      details: () => read_text(logs[i]).slice(-2000),
    });
    sessions.push({ pid, cwd: folder, log: logs[i], sessionId: entry.sessionId, registry,
      transcript: transcript_path(scenario, folder, entry.sessionId) });
  }
  const info = { window, terminalPid: terminal_pid, sessions };
  scenario.tabs[window] = info;
  save(scenario);
  return info;
}

// ---- Claude Code, in the background under its daemon

function daemon_files(scenario) {
  const base = path.join(scenario.home, '.claude', 'daemon');
  return { controlKey: path.join(base, 'control.key'), roster: path.join(base, 'roster.json') };
}

// The daemon's sockets live in a runtime folder of its own outside the profile; the roster names sockets inside it
// (in sub-folders), and the control socket sits at its top.
function find_control_socket(roster) {
  for (const worker of Object.values(roster?.workers || {})) {
    for (const sock of [worker.rendezvousSock, worker.ptySock]) {
      if (typeof sock !== 'string') continue;
      const runtime = path.dirname(path.dirname(sock));
      const control_sock = path.join(runtime, 'control.sock');
      try {
        if (fs.statSync(control_sock).isSocket()) return { runtime, controlSock: control_sock };
      } catch {
        // not there (yet)
      }
    }
  }
  return undefined;
}

export async function bg(scenario, { name, prompt, cwd, args = [], seconds = 180 } = {}) {
  if (!prompt) throw new HarnessError('bg needs a prompt');
  const folder = resolve_folder(scenario, cwd);
  trust_folder(scenario, folder);
  const argv = [CLAUDE, '--bg'];
  if (name) argv.push('--name', name);
  argv.push(...args, prompt);
  const result = spawnSync(argv[0], argv.slice(1), { cwd: folder, env: peer_env(scenario), encoding: 'utf8', timeout: seconds * 1000, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = `${result.stdout || ''}${result.stderr || ''}`;
  const match = /backgrounded\s*·\s*([0-9a-f]{8})/.exec(output);
  if (result.status !== 0 || !match) {
    throw new HarnessError(`claude --bg failed (exit ${result.status}${result.error ? `, ${result.error.message}` : ''}): ${output.trim()}`);
  }
  const short = match[1];
  const files = daemon_files(scenario);
  const state_file = path.join(scenario.home, '.claude', 'jobs', short, 'state.json');
  await wait_for(files.controlKey, () => fs.existsSync(files.controlKey) && /^[0-9a-f]{32}$/.test(fs.readFileSync(files.controlKey, 'utf8').trim()), { seconds });
  const roster = await wait_for(`job ${short} in ${files.roster}`, () => {
    const value = read_json(files.roster);
    return value?.workers?.[short] ? value : undefined;
  }, { seconds });
  const sockets = await wait_for('the daemon control socket', () => find_control_socket(read_json(files.roster)), { seconds });
  await wait_for(state_file, () => read_json(state_file), { seconds });
  // The worker's own session process (and with it its registry) is named a moment later; a version that never
  // names it still gives a usable job.
  const repl_pid = await wait_for('the job\'s session process', () => read_json(files.roster)?.workers?.[short]?.replPid, { seconds: 60 })
    .catch(() => null);
  const worker = read_json(files.roster)?.workers?.[short] || roster.workers[short];
  scenario.daemon = { pid: roster.supervisorPid, ...files, ...sockets };
  const info = {
    short,
    name: name || null,
    cwd: folder,
    sessionId: worker.sessionId,
    pid: worker.pid,
    replPid: repl_pid,
    registry: repl_pid ? path.join(scenario.home, '.claude', 'sessions', `${repl_pid}.json`) : null,
    ptySock: worker.ptySock,
    state: state_file,
    transcript: transcript_path(scenario, folder, worker.sessionId),
    daemon: scenario.daemon,
  };
  scenario.bg[short] = info;
  save(scenario);
  return info;
}

// Runs `claude ARGS` once in the scenario's profile (for `agents --json`, `stop <short>`, ...).
export function claude_cli(scenario, { cwd, args = [], seconds = 180 } = {}) {
  const result = spawnSync(CLAUDE, args, { cwd: resolve_folder(scenario, cwd), env: peer_env(scenario), encoding: 'utf8', timeout: seconds * 1000, stdio: ['ignore', 'pipe', 'pipe'] });
  if (result.error) throw new HarnessError(`claude ${args.join(' ')}: ${result.error.message}`);
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

// One compact JSON line each way on the daemon's control socket.
export function control_request(socket_path, request, seconds = 60) {
  return new Promise((resolve, reject) => {
    const socket = net.createConnection(socket_path);
    let buffer = '';
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new HarnessError(`no answer on ${socket_path} within ${seconds}s`));
    }, seconds * 1000);
    socket.on('connect', () => socket.write(`${JSON.stringify(request)}\n`));
    socket.on('data', (chunk) => {
      buffer += chunk;
      const end = buffer.indexOf('\n');
      if (end < 0) return;
      clearTimeout(timer);
      socket.destroy();
      try {
        resolve(JSON.parse(buffer.slice(0, end)));
      } catch (e) {
        reject(new HarnessError(`not JSON from the daemon: ${buffer.slice(0, end)}`));
      }
    });
    socket.on('error', (e) => {
      clearTimeout(timer);
      reject(new HarnessError(`${socket_path}: ${e.message}`));
    });
  });
}

// ---- OpenCode

export async function opencode(scenario, { cwd, session, args = [], seconds = 180 } = {}) {
  const folder = resolve_folder(scenario, cwd);
  const tmux_session = session || unique_session(scenario, 'opencode');
  const argv = [OPENCODE, ...args];
  const pid = new_session(scenario, tmux_session, folder, argv);
  const db = path.join(scenario.home, '.local', 'share', 'opencode', 'opencode.db');
  await wait_for(db, () => check_alive(scenario, tmux_session) || fs.existsSync(db), { seconds, details: () => screen_or_note(scenario, tmux_session) });
  // Its input box is the last thing it draws.
  await wait_screen(scenario, tmux_session, 'Ask anything', seconds);
  const info = { session: tmux_session, pid, cwd: folder, argv, db };
  scenario.opencode[tmux_session] = info;
  save(scenario);
  return info;
}

// ---- Codex

function codex_rollouts(scenario) {
  const found = [];
  const walk = (folder) => {
    let entries = [];
    try {
      entries = fs.readdirSync(folder, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const p = path.join(folder, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile() && e.name.endsWith('.jsonl')) found.push(p);
    }
  };
  walk(path.join(scenario.home, '.codex', 'sessions'));
  return found.sort();
}

// The rollout whose first line names this session id.
function codex_rollout_of(scenario, session_id) {
  return codex_rollouts(scenario).find((file) => {
    try {
      const first = fs.readFileSync(file, 'utf8').split('\n')[0];
      return JSON.parse(first)?.payload?.id === session_id;
    } catch {
      return false;
    }
  });
}

// Interactive `codex` in tmux; returns once its prompt is drawn (a trust question on the way is answered).
export async function codex(scenario, { cwd, session, args = [], seconds = 180 } = {}) {
  check_codex();
  const folder = resolve_folder(scenario, cwd);
  const tmux_session = session || unique_session(scenario, 'codex');
  // Through env, which execs Codex in place: the pane's process is Codex's own.
  const argv = ['/usr/bin/env', `TMPDIR=${codex_env(scenario).TMPDIR}`, CODEX, ...args];
  const pid = new_session(scenario, tmux_session, folder, argv);
  await wait_for(`the prompt of ${tmux_session}`, () => {
    const shown = squeeze(screen(scenario, tmux_session));
    if (shown.includes(squeeze('Ask Codex to do anything'))) return true;
    if (/trust/i.test(shown)) send_keys(scenario, tmux_session, ['Enter']);
    check_alive(scenario, tmux_session);
    return false;
  }, { seconds, interval: 250, details: () => screen_or_note(scenario, tmux_session) });
  const info = { session: tmux_session, pid, cwd: folder, argv };
  scenario.codex[tmux_session] = info;
  save(scenario);
  return info;
}

// One `codex exec` turn to its end. Prints `status sessionId rollout stdout stderr`.
export function codex_exec(scenario, { cwd, prompt, args = [], seconds = 180 } = {}) {
  check_codex();
  if (!prompt) throw new HarnessError('codex-exec needs a prompt');
  const result = spawnSync(CODEX, ['exec', '--skip-git-repo-check', ...args, prompt], {
    cwd: resolve_folder(scenario, cwd),
    env: codex_env(scenario),
    encoding: 'utf8',
    timeout: seconds * 1000,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  if (result.error) throw new HarnessError(`codex exec: ${result.error.message}`);
  const output = `${result.stdout || ''}${result.stderr || ''}`;
  const session_id = /session id:\s*([0-9a-f-]+)/.exec(output)?.[1] || null;
  return {
    status: result.status,
    sessionId: session_id,
    rollout: session_id ? codex_rollout_of(scenario, session_id) || null : null,
    stdout: result.stdout,
    stderr: result.stderr,
  };
}

// ---- teardown

function proc_state(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
  } catch {
    return null;
  }
}

// Gone, or a zombie: the reaper of orphans on some machines never collects them, yet they hold nothing.
const ended = (pid) => {
  const state = proc_state(pid);
  return state === null || state === 'Z' || state === 'X';
};

// Every process that carries this scenario's marker: the agents pass their environment down to every helper and
// daemon they start, so this finds them all, and nothing of anybody else's.
export function marked_processes(dir) {
  const needle = Buffer.from(`\0${MARKER}=${dir}\0`);
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const pid = Number(entry);
    if (pid === process.pid) continue;
    try {
      const environ = Buffer.concat([Buffer.from([0]), fs.readFileSync(`/proc/${pid}/environ`)]);
      if (environ.indexOf(needle) >= 0) found.push(pid);
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

function signal(pid, sig) {
  try {
    process.kill(pid, sig);
  } catch {
    // already gone
  }
}

// Sockets the agents made outside the profile: each registry names its messaging socket, and the daemon's
// runtime folder holds its control and pty sockets. Removed only once every process has ended.
function outside_leftovers(scenario) {
  const paths = [];
  const sessions = path.join(scenario.home, '.claude', 'sessions');
  try {
    for (const file of fs.readdirSync(sessions)) {
      const value = file.endsWith('.json') ? read_json(path.join(sessions, file)) : undefined;
      if (typeof value?.messagingSocketPath === 'string') paths.push(value.messagingSocketPath);
    }
  } catch {
    // no registries
  }
  const runtime = scenario.daemon?.runtime || find_control_socket(read_json(daemon_files(scenario).roster))?.runtime;
  if (runtime && /^cc-daemon-/.test(path.basename(path.dirname(runtime))) && /^[0-9a-f]+$/.test(path.basename(runtime))) {
    paths.push(runtime);
  }
  return paths;
}

export async function stop(scenario, { keep = false } = {}) {
  if (scenario.watcher && scenario.watcher !== process.pid) signal(scenario.watcher, 'SIGTERM');
  // Only marked processes are ended: a recorded pid that has lost the marker may belong to somebody else by now.
  const targets = marked_processes(scenario.dir);
  const leftovers = outside_leftovers(scenario);
  if (fs.existsSync(scenario.tmux.socket)) tmux(scenario, ['kill-server'], { check: false });
  for (const pid of targets) signal(pid, 'SIGTERM');
  const all_ended = (pids) => pids.every(ended);
  const deadline = Date.now() + 3000;
  while (!all_ended(targets) && Date.now() < deadline) await sleep(50);
  const forced = targets.filter((pid) => !ended(pid));
  for (const pid of forced) signal(pid, 'SIGKILL');
  const kill_deadline = Date.now() + 30_000;
  while (!all_ended(forced) && Date.now() < kill_deadline) await sleep(50);
  // A helper started while we were ending the others still carries the marker.
  const late = marked_processes(scenario.dir).filter((pid) => !ended(pid));
  for (const pid of late) signal(pid, 'SIGKILL');
  const late_deadline = Date.now() + 30_000;
  while (!all_ended(late) && Date.now() < late_deadline) await sleep(50);
  const left = [...targets, ...late].filter((pid) => !ended(pid));
  if (left.length === 0) {
    for (const leftover of leftovers) fs.rmSync(leftover, { recursive: true, force: true });
    if (!keep) fs.rmSync(scenario.dir, { recursive: true, force: true });
  }
  return { dir: scenario.dir, ended: targets, forced: [...forced, ...late], left, removed: left.length === 0 ? leftovers : [] };
}

// Tears the scenario down when the test process that owns it is gone (a crash skips its teardown) or when it has
// lived `ttl` seconds, so a failed run never leaves agents behind.
async function watch(dir, owner, ttl) {
  const deadline = Date.now() + ttl * 1000;
  while (!ended(owner) && Date.now() < deadline) {
    if (!fs.existsSync(scenario_file(dir))) return;
    await sleep(1000);
  }
  const scenario = read_json(scenario_file(dir));
  if (scenario) await stop(scenario);
}

// ---- command line

function take_options(argv, kinds) {
  const options = { rest: [] };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--') {
      options.args = argv.slice(i + 1);
      break;
    }
    if (!arg.startsWith('--')) {
      options.rest.push(arg);
      continue;
    }
    const key = arg.slice(2);
    if (!(key in kinds)) throw new HarnessError(`unknown option ${arg}`);
    if (kinds[key] === 'flag') {
      options[key] = true;
      continue;
    }
    const value = argv[++i];
    if (value === undefined) throw new HarnessError(`${arg} needs a value`);
    if (kinds[key] === 'list') (options[key] = options[key] || []).push(value);
    else if (kinds[key] === 'number') {
      options[key] = Number(value);
      if (!Number.isFinite(options[key])) throw new HarnessError(`${arg} needs a number`);
    } else options[key] = value;
  }
  return options;
}

const USAGE = `usage: peers.mjs COMMAND ...
  start [--script replies.json] [--folder NAME]... [--owner PID] [--ttl SECONDS]
  claude DIR [--name N] [--mode MODE] [--cwd FOLDER] [--session S] [--timeout S] [-- ARGS...]
  xterm DIR [--agent claude|codex] [--outer] [--name N] [--mode MODE] [--cwd FOLDER] [--timeout S] [-- ARGS...]
                                 the agent in an xterm on DISPLAY (--outer: opened from a shell in another xterm)
  tabs DIR --cwd FOLDER [--cwd FOLDER]... [--timeout S]
                                 one Claude Code per folder, each in a tab of one Xfce Terminal window on DISPLAY
  bg DIR --prompt TEXT [--name N] [--cwd FOLDER] [--timeout S] [-- ARGS...]
  opencode DIR [--cwd FOLDER] [--session S] [--timeout S] [-- ARGS...]
  codex DIR [--cwd FOLDER] [--session S] [--timeout S] [-- ARGS...]
  codex-exec DIR --prompt TEXT [--cwd FOLDER] [--timeout S] [-- ARGS...]
  codex-rollouts DIR             the Codex session files, oldest name first
  reply DIR JSON                 queue replies (one reply object or an array)
  release DIR                    let held replies go
  requests DIR                   what the model server has been asked
  type DIR SESSION TEXT          type a line and press Enter
  keys DIR SESSION KEY...        tmux key names: Enter Escape Down Up BTab C-c ...
  end DIR SESSION                close a tmux session as its terminal window would be closed
  screen DIR SESSION
  wait-screen DIR SESSION TEXT [--timeout S]
  wait-requests DIR COUNT [--kind turn|side] [--state received|held|answered] [--timeout S]
  daemon DIR JSON                one request line on the daemon's control socket
  cli DIR [--cwd FOLDER] [--timeout S] -- ARGS...   run claude ARGS once in the profile
  stop DIR [--keep]`;

async function main(argv) {
  const [command, ...rest] = argv;
  const print = (value) => process.stdout.write(`${JSON.stringify(value)}\n`);
  const need = (values, count, what) => {
    if (values.length < count) throw new HarnessError(`${command} needs ${what}\n${USAGE}`);
    return values;
  };
  switch (command) {
    case 'start': {
      const o = take_options(rest, { script: 'value', folder: 'list', owner: 'number', ttl: 'number' });
      print(await start({ script: o.script, folders: o.folder, owner: o.owner, ttl: o.ttl }));
      return 0;
    }
    case 'claude': {
      const o = take_options(rest, { name: 'value', mode: 'value', cwd: 'value', session: 'value', timeout: 'number' });
      const [dir] = need(o.rest, 1, 'DIR');
      print(await claude(load(dir), { name: o.name, mode: o.mode, cwd: o.cwd, session: o.session, args: o.args, seconds: o.timeout }));
      return 0;
    }
    case 'xterm': {
      const o = take_options(rest, { agent: 'value', outer: 'flag', name: 'value', mode: 'value', cwd: 'value', timeout: 'number' });
      const [dir] = need(o.rest, 1, 'DIR');
      print(await xterm(load(dir), {
        agent: o.agent, outer: o.outer, name: o.name, mode: o.mode, cwd: o.cwd, args: o.args, seconds: o.timeout,
      }));
      return 0;
    }
    case 'tabs': {
      const o = take_options(rest, { cwd: 'list', timeout: 'number' });
      const [dir] = need(o.rest, 1, 'DIR');
      print(await tabs(load(dir), { cwds: o.cwd, seconds: o.timeout }));
      return 0;
    }
    case 'bg': {
      const o = take_options(rest, { name: 'value', prompt: 'value', cwd: 'value', timeout: 'number' });
      const [dir] = need(o.rest, 1, 'DIR');
      print(await bg(load(dir), { name: o.name, prompt: o.prompt, cwd: o.cwd, args: o.args, seconds: o.timeout }));
      return 0;
    }
    case 'opencode': {
      const o = take_options(rest, { cwd: 'value', session: 'value', timeout: 'number' });
      const [dir] = need(o.rest, 1, 'DIR');
      print(await opencode(load(dir), { cwd: o.cwd, session: o.session, args: o.args, seconds: o.timeout }));
      return 0;
    }
    case 'codex': {
      const o = take_options(rest, { cwd: 'value', session: 'value', timeout: 'number' });
      const [dir] = need(o.rest, 1, 'DIR');
      print(await codex(load(dir), { cwd: o.cwd, session: o.session, args: o.args, seconds: o.timeout }));
      return 0;
    }
    case 'codex-exec': {
      const o = take_options(rest, { cwd: 'value', prompt: 'value', timeout: 'number' });
      const [dir] = need(o.rest, 1, 'DIR');
      const result = codex_exec(load(dir), { cwd: o.cwd, prompt: o.prompt, args: o.args, seconds: o.timeout });
      print(result);
      return result.status === 0 ? 0 : 1;
    }
    case 'codex-rollouts': {
      const [dir] = need(rest, 1, 'DIR');
      print(codex_rollouts(load(dir)));
      return 0;
    }
    case 'reply': {
      const [dir, json] = need(rest, 2, 'DIR and JSON');
      let replies;
      try {
        replies = JSON.parse(json);
      } catch (e) {
        throw new HarnessError(`reply: not JSON: ${e.message}`);
      }
      print(await queue_replies(load(dir), replies));
      return 0;
    }
    case 'release': {
      const [dir] = need(rest, 1, 'DIR');
      print(await release(load(dir)));
      return 0;
    }
    case 'requests': {
      const [dir] = need(rest, 1, 'DIR');
      print(await requests(load(dir)));
      return 0;
    }
    case 'type': {
      const o = take_options(rest, { timeout: 'number' });
      const [dir, session, text] = need(o.rest, 3, 'DIR, SESSION and TEXT');
      await type_line(load(dir), session, text, o.timeout);
      print({ ok: true });
      return 0;
    }
    case 'keys': {
      const [dir, session, ...keys] = need(rest, 3, 'DIR, SESSION and keys');
      send_keys(load(dir), session, keys);
      print({ ok: true });
      return 0;
    }
    case 'end': {
      const [dir, session] = need(rest, 2, 'DIR and SESSION');
      end_session(load(dir), session);
      print({ ok: true });
      return 0;
    }
    case 'screen': {
      const [dir, session] = need(rest, 2, 'DIR and SESSION');
      process.stdout.write(screen(load(dir), session));
      return 0;
    }
    case 'wait-screen': {
      const o = take_options(rest, { timeout: 'number' });
      const [dir, session, text] = need(o.rest, 3, 'DIR, SESSION and TEXT');
      process.stdout.write(await wait_screen(load(dir), session, text, o.timeout));
      return 0;
    }
    case 'wait-requests': {
      const o = take_options(rest, { kind: 'value', state: 'value', timeout: 'number' });
      const [dir, count] = need(o.rest, 2, 'DIR and COUNT');
      const scenario = load(dir);
      const matching = (list) => list.filter((r) => (!o.kind || r.kind === o.kind) && (!o.state || r.state === o.state));
      print(await wait_for(`${count} requests`, async () => {
        const found = matching(await requests(scenario));
        return found.length >= Number(count) ? found : undefined;
      }, { seconds: o.timeout || 180 }));
      return 0;
    }
    case 'daemon': {
      const [dir, json] = need(rest, 2, 'DIR and JSON');
      const scenario = load(dir);
      if (!scenario.daemon?.controlSock) throw new HarnessError('no daemon in this scenario (start one with bg)');
      print(await control_request(scenario.daemon.controlSock, JSON.parse(json)));
      return 0;
    }
    case 'cli': {
      const o = take_options(rest, { cwd: 'value', timeout: 'number' });
      const [dir] = need(o.rest, 1, 'DIR');
      print(claude_cli(load(dir), { cwd: o.cwd, args: o.args || [], seconds: o.timeout }));
      return 0;
    }
    case 'stop': {
      const o = take_options(rest, { keep: 'flag' });
      const [dir] = need(o.rest, 1, 'DIR');
      const scenario = read_json(scenario_file(path.resolve(dir)));
      if (!scenario) {
        print({ dir, ended: [], forced: [], left: [], removed: [] });
        return 0;
      }
      const result = await stop(scenario, { keep: o.keep });
      print(result);
      return result.left.length === 0 ? 0 : 1;
    }
    case 'watch': {
      const [dir, owner, ttl] = rest;
      await watch(dir, Number(owner), Number(ttl));
      return 0;
    }
    default:
      throw new HarnessError(USAGE);
  }
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2)).then(
    (code) => process.exit(code),
    (e) => {
      process.stderr.write(`peers: ${e.message || e}\n`);
      process.exit(e instanceof HarnessError ? e.code : 1);
    },
  );
}

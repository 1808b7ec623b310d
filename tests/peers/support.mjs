// Shared by the peer smoke tests: they drive the harness through its command line, the way the C++ tests do.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const HERE = path.dirname(fileURLToPath(import.meta.url));
const HARNESS = path.join(HERE, 'peers.mjs');

// ctest counts exit code 77 as skipped; without the agents there is nothing to test against.
export function require_agents() {
  const missing = ['claude', 'opencode'].filter((bin) => !fs.existsSync(path.join(HERE, 'node_modules', '.bin', bin)));
  if (missing.length) {
    process.stdout.write(`skipped: tests/peers/node_modules lacks ${missing.join(', ')}; scripts/setup installs the peer agents\n`);
    process.exit(77);
  }
}

// Runs one harness command and returns what it printed, parsed when `json`.
export function harness(args, { json = true } = {}) {
  const result = spawnSync(process.execPath, [HARNESS, ...args], { encoding: 'utf8', timeout: 600_000 });
  if (result.status !== 0) {
    throw new Error(`peers.mjs ${args.join(' ')} failed (${result.status}): ${result.stderr}${result.stdout}`);
  }
  return json ? JSON.parse(result.stdout) : result.stdout;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls until `probe` gives something, or fails with `what`; the bound is generous, as the tests run beside
// other work.
export async function eventually(what, probe, seconds = 120) {
  const deadline = Date.now() + seconds * 1000;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(100);
  }
}

export function read_json(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

export function read_jsonl(file) {
  return fs.readFileSync(file, 'utf8').split('\n').filter((line) => line.trim()).map((line) => JSON.parse(line));
}

export function proc_comm(pid) {
  return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
}

export function proc_argv(pid) {
  return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter((a, i, all) => a || i < all.length - 1);
}

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^[ZX]/.test(stat.slice(stat.lastIndexOf(')') + 2));
  } catch {
    return false;
  }
}

// Ends the scenario and checks that it left nothing running and nothing behind.
export async function stop_and_check(scenario, pids) {
  const result = harness(['stop', scenario.dir]);
  await assert.rejects(fetch(`${scenario.baseUrl}/_control/state`), 'the model server still answers');
  assert.deepEqual(result.left, []);
  for (const pid of [scenario.server.pid, ...pids]) assert.equal(alive(pid), false, `process ${pid} still runs`);
  assert.equal(fs.existsSync(scenario.dir), false, `${scenario.dir} is still there`);
  for (const leftover of result.removed) assert.equal(fs.existsSync(leftover), false, `${leftover} is still there`);
  return result;
}

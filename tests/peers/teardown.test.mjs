// A test that dies skips its own teardown: the scenario's watcher must then end everything it started.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { test } from 'node:test';
import { eventually, harness, require_agents } from './support.mjs';

require_agents();

const running = (pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat[stat.lastIndexOf(')') + 2] !== 'Z';
  } catch {
    return false;
  }
};

test('the scenario ends itself when its owner dies', async () => {
  // Lives until the test ends it, however long the agents take to start.
  const owner = spawn('sleep', ['infinity'], { stdio: 'ignore' });
  let scenario;
  try {
    scenario = harness(['start', '--owner', String(owner.pid)]);
    const claude = harness(['claude', scenario.dir, '--name', 'orphaned']);
    assert.ok(running(claude.pid));
    owner.kill('SIGKILL');
    await eventually('the scenario folder removed', () => !fs.existsSync(scenario.dir));
    // The watcher ends every process by its id; an ended process may take a moment to go.
    for (const pid of [claude.pid, scenario.server.pid, scenario.watcher]) {
      await eventually(`process ${pid} gone`, () => !running(pid));
    }
    await assert.rejects(fetch(`${scenario.baseUrl}/_control/state`));
  } finally {
    owner.kill('SIGKILL');
    if (scenario && fs.existsSync(scenario.dir)) harness(['stop', scenario.dir]);
  }
});

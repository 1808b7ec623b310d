// `claude --bg` and the daemon it starts: its files, its control socket and its listing of sessions.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { eventually, harness, read_json, read_jsonl, require_agents, stop_and_check } from './support.mjs';

require_agents();

describe('claude --bg and its daemon', () => {
  let scenario;
  let job;

  before(() => {
    scenario = harness(['start', '--owner', String(process.pid)]);
    harness(['reply', scenario.dir, JSON.stringify({ text: 'Background work done' })]);
    job = harness(['bg', scenario.dir, '--name', 'peer-beta', '--prompt', 'Do the background work']);
  });

  after(async () => {
    if (scenario) await stop_and_check(scenario, [job?.pid, job?.daemon?.pid].filter(Boolean));
  });

  test('leaves its key, roster and job state', async () => {
    assert.match(fs.readFileSync(job.daemon.controlKey, 'utf8').trim(), /^[0-9a-f]{32}$/);
    assert.equal(fs.existsSync(path.join(path.dirname(job.daemon.controlKey), 'pipe.key')), false);
    // Right after the job starts, the roster can still name a spare worker's socket that is
    // already gone; read it again until the socket it names is there.
    const worker = await eventually('the job\'s pty socket on disk', () => {
      const w = read_json(job.daemon.roster).workers[job.short];
      return w && fs.existsSync(w.ptySock) ? w : undefined;
    });
    for (const key of ['ptySock', 'ptyAuth', 'sessionId', 'pid', 'cwd']) assert.ok(worker[key], `roster lacks ${key}`);
    assert.equal(worker.cwd, job.cwd);
    assert.ok(worker.ptySock.startsWith(`${job.daemon.runtime}/`), `${worker.ptySock} is outside ${job.daemon.runtime}`);
    assert.ok(fs.statSync(worker.ptySock).isSocket());
    const state = read_json(job.state);
    assert.equal(state.daemonShort, job.short);
    assert.equal(state.sessionId, job.sessionId);
    assert.equal(state.name, 'peer-beta');
    assert.equal(typeof state.tempo, 'string');
  });

  test('answers list on its control socket, and rejects another proto', () => {
    const list = harness(['daemon', scenario.dir, JSON.stringify({ op: 'list', proto: 1 })]);
    assert.equal(list.ok, true);
    const listed = list.jobs.find((j) => j.short === job.short);
    assert.ok(listed, `job ${job.short} not listed: ${JSON.stringify(list)}`);
    assert.equal(listed.sessionId, job.sessionId);
    assert.equal(typeof listed.tempo, 'string');
    const other = harness(['daemon', scenario.dir, JSON.stringify({ op: 'list', proto: 999 })]);
    assert.equal(other.ok, false);
    assert.equal(other.code, 'EPROTO');
  });

  test('runs the prompt as a real turn into its transcript', async () => {
    const entries = await eventually('the reply in the transcript', () => {
      const lines = fs.existsSync(job.transcript) ? read_jsonl(job.transcript) : [];
      return lines.some((e) => e.type === 'assistant') ? lines : undefined;
    });
    assert.equal(entries.find((e) => e.type === 'user').message.content, 'Do the background work');
    assert.deepEqual(entries.find((e) => e.type === 'assistant').message.content, [{ type: 'text', text: 'Background work done' }]);
  });

  test('is listed by claude agents --json, and claude stop ends it', async () => {
    const listed = await eventually('the job in claude agents --json', () => {
      const run = harness(['cli', scenario.dir, '--', 'agents', '--json']);
      assert.equal(run.status, 0, run.stderr);
      return JSON.parse(run.stdout).find((s) => s.sessionId === job.sessionId);
    });
    assert.equal(listed.kind, 'background');
    assert.equal(listed.id, job.short);
    assert.equal(listed.name, 'peer-beta');
    assert.equal(typeof listed.status, 'string');

    const stopped = harness(['cli', scenario.dir, '--', 'stop', job.short]);
    assert.equal(stopped.status, 0, stopped.stderr);
    await eventually('the job gone from the list', () => {
      let list;
      try {
        list = harness(['daemon', scenario.dir, JSON.stringify({ op: 'list', proto: 1 })]);
      } catch (e) {
        // With its last job stopped the daemon may end too, and its jobs are gone with it.
        if (/control\.sock: connect (ENOENT|ECONNREFUSED)/.test(e.message)) return true;
        throw e;
      }
      return list.ok && !list.jobs.some((j) => j.short === job.short);
    });
  });
});

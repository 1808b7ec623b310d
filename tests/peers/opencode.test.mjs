// The real opencode in tmux: the database it creates, and the rows a real turn against our model server leaves.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { eventually, harness, proc_comm, require_agents, stop_and_check } from './support.mjs';

require_agents();

// Read-only through the sqlite3 shell, as a reader beside the running program would.
function sql(db, query) {
  const run = spawnSync('sqlite3', ['-readonly', '-json', db, query], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim() ? JSON.parse(run.stdout) : [];
}

const columns = (db, table) => sql(db, `select name from pragma_table_info('${table}')`).map((c) => c.name);

describe('opencode', () => {
  let scenario;
  let opencode;

  before(() => {
    scenario = harness(['start', '--owner', String(process.pid), '--folder', 'project']);
    opencode = harness(['opencode', scenario.dir, '--cwd', 'project']);
  });

  after(async () => {
    if (scenario) await stop_and_check(scenario, [opencode?.pid].filter(Boolean));
  });

  test('creates its database in WAL mode with session, message and part tables', () => {
    assert.equal(proc_comm(opencode.pid), 'opencode');
    assert.equal(sql(opencode.db, 'pragma journal_mode')[0].journal_mode, 'wal');
    const sessions = columns(opencode.db, 'session');
    for (const c of ['id', 'project_id', 'parent_id', 'directory', 'title', 'time_created', 'time_updated']) assert.ok(sessions.includes(c), `session lacks ${c}`);
    for (const table of ['message', 'part']) {
      const cols = columns(opencode.db, table);
      for (const c of ['id', 'session_id', 'time_created', 'time_updated', 'data']) assert.ok(cols.includes(c), `${table} lacks ${c}`);
    }
    assert.ok(columns(opencode.db, 'part').includes('message_id'));
  });

  test('a typed prompt becomes a session with its messages and parts', async () => {
    harness(['reply', scenario.dir, JSON.stringify({ text: 'Opencode scripted reply' })]);
    harness(['type', scenario.dir, opencode.session, 'Hello from the peer test']);
    harness(['wait-screen', scenario.dir, opencode.session, 'Opencode scripted reply'], { json: false });
    const [session] = sql(opencode.db, 'select id, directory from session');
    assert.equal(session.directory, opencode.cwd);
    const messages = await eventually('both messages', () => {
      const rows = sql(opencode.db, `select data from message where session_id = '${session.id}' order by time_created`);
      return rows.length >= 2 ? rows.map((r) => JSON.parse(r.data)) : undefined;
    });
    assert.deepEqual(messages.map((m) => m.role), ['user', 'assistant']);
    const texts = await eventually('the reply part', () => {
      const rows = sql(opencode.db, `select data from part where session_id = '${session.id}' order by time_created`).map((r) => JSON.parse(r.data));
      return rows.some((p) => p.type === 'text' && p.text === 'Opencode scripted reply') ? rows : undefined;
    });
    assert.ok(texts.some((p) => p.type === 'text' && p.text.includes('Hello from the peer test')));
  });
});

// The real Claude Code CLI, interactive in tmux, against our model server: what it shows and what it writes.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { eventually, harness, proc_argv, proc_comm, read_json, read_jsonl, require_agents, sleep, stop_and_check } from './support.mjs';

require_agents();

const QUESTION = {
  questions: [
    {
      question: 'Which colour should the notch use?',
      header: 'Colour',
      multiSelect: false,
      options: [
        { label: 'Amber', description: 'warm and easy to spot' },
        { label: 'Teal', description: 'calm' },
      ],
    },
  ],
};

describe('claude, interactive', () => {
  let scenario;
  let claude;

  before(() => {
    scenario = harness(['start', '--owner', String(process.pid)]);
    claude = harness(['claude', scenario.dir, '--name', 'peer-alpha', '--mode', 'acceptEdits']);
  });

  after(async () => {
    if (scenario) await stop_and_check(scenario, [claude?.pid].filter(Boolean));
  });

  test('starts at its prompt with its name and mode', () => {
    const screen = harness(['screen', scenario.dir, claude.session], { json: false });
    assert.match(screen, /Claude Code v\d/);
    assert.match(screen, /peer-alpha/);
    assert.match(screen, /accept edits on/);
    assert.equal(proc_comm(claude.pid), 'claude');
    const argv = proc_argv(claude.pid);
    assert.equal(argv[0], claude.argv[0]);
    assert.deepEqual(argv.slice(1), ['--name', 'peer-alpha', '--permission-mode', 'acceptEdits']);
    const registry = read_json(claude.registry);
    assert.equal(registry.pid, claude.pid);
    assert.equal(registry.sessionId, claude.sessionId);
    assert.equal(registry.name, 'peer-alpha');
    assert.equal(registry.cwd, claude.cwd);
  });

  test('a typed prompt is busy while its reply is held, then gets the scripted reply', async () => {
    harness(['reply', scenario.dir, JSON.stringify({ text: 'Scripted answer one', hold: true })]);
    harness(['type', scenario.dir, claude.session, 'Tell me something']);
    const held = harness(['wait-requests', scenario.dir, '1', '--kind', 'turn', '--state', 'held']);
    assert.equal(held[0].text, 'Tell me something');
    assert.equal(held[0].sessionId, claude.sessionId);
    await eventually('status busy', () => read_json(claude.registry).status === 'busy');
    harness(['release', scenario.dir]);
    harness(['wait-screen', scenario.dir, claude.session, 'Scripted answer one'], { json: false });
    await eventually('status idle', () => read_json(claude.registry).status === 'idle');

    const entries = await eventually('the assistant entry', () => {
      const lines = fs.existsSync(claude.transcript) ? read_jsonl(claude.transcript) : [];
      return lines.some((e) => e.type === 'assistant') ? lines : undefined;
    });
    const user = entries.find((e) => e.type === 'user');
    assert.equal(user.message.content, 'Tell me something');
    assert.equal(user.permissionMode, 'acceptEdits');
    assert.ok(!Number.isNaN(Date.parse(user.timestamp)));
    const assistant = entries.find((e) => e.type === 'assistant');
    assert.deepEqual(assistant.message.content, [{ type: 'text', text: 'Scripted answer one' }]);
    assert.ok(!Number.isNaN(Date.parse(assistant.timestamp)));
    assert.ok(entries.some((e) => e.type === 'custom-title' && e.customTitle === 'peer-alpha'));
  });

  test('an AskUserQuestion reply shows the question and makes the session wait', async () => {
    harness(['reply', scenario.dir, JSON.stringify([{ ask: QUESTION }, { text: 'Amber it is' }])]);
    harness(['type', scenario.dir, claude.session, 'Ask me about colours']);
    const screen = harness(['wait-screen', scenario.dir, claude.session, 'Which colour should the notch use?'], { json: false });
    assert.match(screen, /Amber/);
    assert.match(screen, /Teal/);
    await eventually('status waiting', () => read_json(claude.registry).status === 'waiting');
    const asked = read_jsonl(claude.transcript)
      .filter((e) => e.type === 'assistant')
      .flatMap((e) => e.message.content)
      .find((c) => c.type === 'tool_use' && c.name === 'AskUserQuestion');
    assert.deepEqual(asked.input, QUESTION);

    // The first option is the one under the cursor. The dialog drops an Enter that comes within about 0.75 s of
    // typed keys, and here it pops up right after the typed prompt: while its footer is still up, the Enter did
    // not take, so it is pressed again, a second apart.
    await eventually('the question dialog to take Enter', async () => {
      if (!harness(['screen', scenario.dir, claude.session], { json: false }).includes('enter to select')) return true;
      harness(['keys', scenario.dir, claude.session, 'Enter']);
      await sleep(1000);
      return false;
    });
    const answered = harness(['wait-requests', scenario.dir, '3', '--kind', 'turn', '--state', 'answered']);
    const result = answered[2].toolResults[0];
    assert.equal(result.toolUseId, asked.id);
    assert.match(result.text, /Amber/);
    harness(['wait-screen', scenario.dir, claude.session, 'Amber it is'], { json: false });
    await eventually('status idle', () => read_json(claude.registry).status === 'idle');
  });
});

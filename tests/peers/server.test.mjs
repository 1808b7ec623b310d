// The scripted model server on its own: the event stream the agents parse, the queue, holds and side requests.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { create_model_server } from './model_server.mjs';
import { eventually } from './support.mjs';

let server;
let base;

before(async () => {
  server = create_model_server({ replies: [{ text: 'from the script file' }], defaultText: 'default words' });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});

after(() => {
  server.closeAllConnections();
  server.close();
});

const TOOLS = [{ name: 'Bash', input_schema: { type: 'object' } }];

async function turn(body) {
  const response = await fetch(`${base}/v1/messages?beta=true`, { method: 'POST', body: JSON.stringify(body) });
  return { status: response.status, type: response.headers.get('content-type'), text: await response.text() };
}

// The stream as (event name, data) pairs, checking that each event's name matches its data's type.
function events(stream) {
  return stream
    .split('\n\n')
    .filter((chunk) => chunk.trim())
    .map((chunk) => {
      const [, name] = /^event: (.+)$/m.exec(chunk);
      const [, data] = /^data: (.+)$/m.exec(chunk);
      const value = JSON.parse(data);
      assert.equal(value.type, name);
      return value;
    });
}

const control = async (route, body) =>
  (await fetch(`${base}/_control/${route}`, { method: body === undefined ? 'GET' : 'POST', body: body === undefined ? undefined : JSON.stringify(body) })).json();

describe('model server', () => {
  test('streams a text reply, then the default text once the queue is empty', async () => {
    const first = await turn({ model: 'm', stream: true, tools: TOOLS, messages: [{ role: 'user', content: 'hi' }] });
    assert.equal(first.status, 200);
    assert.match(first.type, /^text\/event-stream/);
    const list = events(first.text);
    assert.deepEqual(list.map((e) => e.type), ['message_start', 'content_block_start', 'content_block_delta', 'content_block_stop', 'message_delta', 'message_stop']);
    assert.deepEqual(list[2].delta, { type: 'text_delta', text: 'from the script file' });
    assert.equal(list[4].delta.stop_reason, 'end_turn');
    const second = events((await turn({ model: 'm', stream: true, tools: TOOLS, messages: [{ role: 'user', content: 'again' }] })).text);
    assert.equal(second[2].delta.text, 'default words');
  });

  test('streams a tool_use with its whole input as one input_json_delta', async () => {
    const input = { questions: [{ question: 'Q?', header: 'H', multiSelect: false, options: [{ label: 'A', description: 'a' }, { label: 'B', description: 'b' }] }] };
    await control('replies', [{ ask: input }, { content: [{ type: 'text', text: 'Let me run it' }, { type: 'tool_use', name: 'Bash', input: { command: 'true' } }] }]);
    const ask = events((await turn({ model: 'm', stream: true, tools: TOOLS, messages: [] })).text);
    assert.equal(ask[1].content_block.type, 'tool_use');
    assert.equal(ask[1].content_block.name, 'AskUserQuestion');
    assert.match(ask[1].content_block.id, /^toolu_/);
    assert.deepEqual(ask[1].content_block.input, {});
    assert.equal(ask[2].delta.type, 'input_json_delta');
    assert.deepEqual(JSON.parse(ask[2].delta.partial_json), input);
    assert.equal(ask.find((e) => e.type === 'message_delta').delta.stop_reason, 'tool_use');

    const mixed = events((await turn({ model: 'm', stream: true, tools: TOOLS, messages: [] })).text);
    assert.deepEqual(mixed.filter((e) => e.type === 'content_block_start').map((e) => [e.index, e.content_block.type]), [[0, 'text'], [1, 'tool_use']]);
    assert.equal(mixed.find((e) => e.type === 'message_delta').delta.stop_reason, 'tool_use');
  });

  test('answers side requests with a short text, leaving the queue alone, and other paths with {}', async () => {
    await control('replies', { text: 'kept for the turn' });
    const side = await turn({ model: 'small', stream: false, messages: [{ role: 'user', content: 'Write a title' }] });
    const message = JSON.parse(side.text);
    assert.equal(message.type, 'message');
    assert.equal(message.content[0].type, 'text');
    assert.notEqual(message.content[0].text, 'kept for the turn');
    const next = events((await turn({ model: 'm', stream: true, tools: TOOLS, messages: [] })).text);
    assert.equal(next[2].delta.text, 'kept for the turn');
    for (const [method, route] of [['GET', '/v1/models'], ['POST', '/v1/messages/count_tokens'], ['GET', '/api/hello']]) {
      const response = await fetch(`${base}${route}`, { method, body: method === 'POST' ? '{}' : undefined });
      assert.equal(response.status, 200);
      assert.deepEqual(await response.json(), {});
    }
  });

  test('holds a reply until released, and logs what each turn carried', async () => {
    await control('replies', { text: 'held words', hold: true });
    const pending = turn({
      model: 'm',
      stream: true,
      tools: TOOLS,
      messages: [{ role: 'user', content: [{ type: 'tool_result', tool_use_id: 'toolu_x', content: [{ type: 'text', text: 'picked A' }] }, { type: 'text', text: 'go on' }] }],
    });
    const log = await eventually('the turn held', async () => {
      const last = (await control('requests')).requests.at(-1);
      return last?.state === 'held' ? last : undefined;
    });
    assert.equal(log.state, 'held');
    assert.equal(log.text, 'go on');
    assert.deepEqual(log.toolResults, [{ toolUseId: 'toolu_x', isError: false, text: 'picked A' }]);
    assert.equal((await control('state')).held, 1);
    assert.deepEqual(await control('release', {}), { ok: true, released: 1 });
    assert.equal(events((await pending).text)[2].delta.text, 'held words');
  });

  test('rejects a reply it does not understand, queueing none of the batch', async () => {
    const before_count = (await control('state')).queued;
    for (const bad of [{ words: 'x' }, [{ text: 'fine' }, { tool: { name: 'Bash' } }], { content: [{ type: 'image' }] }, 'text']) {
      const response = await fetch(`${base}/_control/replies`, { method: 'POST', body: JSON.stringify(bad) });
      assert.equal(response.status, 400);
      assert.equal((await response.json()).ok, false);
    }
    assert.equal((await control('state')).queued, before_count);
    const response = await fetch(`${base}/v1/messages`, { method: 'POST', body: 'not json' });
    assert.equal(response.status, 400);
  });
  test('answers a Responses API turn with a message item from the same queue, and refuses a tool reply there', async () => {
    await control('replies', [{ text: 'codex words' }, { tool: { name: 'Bash', input: {} } }]);
    const ask = (text) =>
      fetch(`${base}/v1/responses`, {
        method: 'POST',
        headers: { session_id: 'thr_9' },
        body: JSON.stringify({ model: 'peer-model', stream: true, tools: [], input: [{ type: 'message', role: 'user', content: [{ type: 'input_text', text }] }] }),
      });
    const response = await ask('do it');
    assert.equal(response.status, 200);
    const list = events(await response.text());
    assert.deepEqual(list.map((e) => e.type), ['response.created', 'response.output_item.added', 'response.output_text.delta', 'response.output_item.done', 'response.completed']);
    assert.equal(list[2].delta, 'codex words');
    assert.deepEqual(list[3].item.content, [{ type: 'output_text', text: 'codex words', annotations: [] }]);
    assert.equal(list[4].response.status, 'completed');
    assert.deepEqual(list[4].response.output, [list[3].item]);
    assert.equal((await ask('again')).status, 400);
    const logged = (await control('requests')).requests.filter((r) => r.sessionId === 'thr_9');
    assert.deepEqual(logged.map((r) => [r.kind, r.text]), [['turn', 'do it'], ['turn', 'again']]);
  });
});

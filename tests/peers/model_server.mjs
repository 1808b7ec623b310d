#!/usr/bin/env node
// A scripted stand-in for the Messages API (Claude Code, opencode) and the Responses API (Codex), so the real
// agents run here without any network.
//
//   node model_server.mjs [--script replies.json] [--port-file FILE] [--default-text TEXT]
//
// Listens on 127.0.0.1 on a port the system picks and prints {"port":N,"pid":P} as one line once it listens
// (and writes the port to --port-file when given).
//
// A request that carries tools is an agent's turn and takes the next reply from the queue (the default text when
// the queue is empty). Requests without tools are side requests (titles, summaries) and get a short text; a
// background job's status check gets the JSON classification it asks for.
// Replies (in the --script file as an array, or posted to /_control/replies as one reply or an array):
//   {"text": "..."}                                   a text reply, stop_reason end_turn
//   {"ask": {"questions": [...]}}                     one AskUserQuestion tool_use with that input
//   {"tool": {"name": "...", "input": {...}}}         one tool_use of any tool
//   {"content": [{"type":"text","text":...}, {"type":"tool_use","name":...,"input":...}]}
// Any reply may add "hold": true: its turn then waits until POST /_control/release, so a test can look at the
// agent while its model is still working.
// Codex asks POST /v1/responses; its turns take text replies from the same queue (a reply with tool calls is
// refused there, as nothing here scripts Codex's tools).
// Control (ours, not the API's): POST /_control/replies, POST /_control/release, GET /_control/requests,
// GET /_control/state. Every other path answers {}.

import http from 'node:http';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';

const HOST = '127.0.0.1';
const SIDE_TEXT = 'Peer test';
// A background job's status check asks for one JSON object that classifies the end of its turn; the
// daemon keeps the job "active" until it gets a valid one, so it is told the turn is done.
const STATUS_CHECK_MARKER = 'decide which of four states';
const STATUS_CHECK_REPLY = JSON.stringify({ state: 'done', detail: 'Peer test', tempo: 'idle', output: {} });

function system_text(request) {
  if (typeof request.system === 'string') return request.system;
  return (Array.isArray(request.system) ? request.system : []).map((b) => (b && b.text) || '').join('\n');
}

function parse_args(argv) {
  const args = { script: null, portFile: null, defaultText: 'OK' };
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i];
    const value = argv[i + 1];
    if (value === undefined) throw new Error(`${flag} needs a value`);
    if (flag === '--script') args.script = value;
    else if (flag === '--port-file') args.portFile = value;
    else if (flag === '--default-text') args.defaultText = value;
    else throw new Error(`unknown option ${flag}`);
    i++;
  }
  return args;
}

// Turns a scripted reply into content blocks and a stop reason, rejecting shapes we do not know so that a typo in
// a test fails loudly instead of answering something else.
export function normalise_reply(reply) {
  if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) {
    throw new Error('a reply must be an object');
  }
  let blocks;
  if (typeof reply.text === 'string') blocks = [{ type: 'text', text: reply.text }];
  else if (reply.ask !== undefined) blocks = [{ type: 'tool_use', name: 'AskUserQuestion', input: reply.ask }];
  else if (reply.tool !== undefined) blocks = [{ type: 'tool_use', ...reply.tool }];
  else if (Array.isArray(reply.content)) blocks = reply.content;
  else throw new Error('a reply needs "text", "ask", "tool" or "content"');
  for (const block of blocks) {
    if (block.type === 'text') {
      if (typeof block.text !== 'string') throw new Error('a text block needs "text"');
    } else if (block.type === 'tool_use') {
      if (typeof block.name !== 'string' || block.input === null || typeof block.input !== 'object') {
        throw new Error('a tool_use block needs "name" and an object "input"');
      }
    } else {
      throw new Error(`unknown block type ${JSON.stringify(block.type)}`);
    }
  }
  const uses_tool = blocks.some((b) => b.type === 'tool_use');
  return { blocks, stop_reason: uses_tool ? 'tool_use' : 'end_turn', hold: reply.hold === true };
}

let tool_counter = 0;
function with_ids(blocks) {
  return blocks.map((b) => (b.type === 'tool_use' && !b.id ? { ...b, id: `toolu_peer${String(++tool_counter).padStart(6, '0')}` } : b));
}

function usage() {
  return { input_tokens: 12, cache_creation_input_tokens: 0, cache_read_input_tokens: 0, output_tokens: 6 };
}

function send_stream(res, id, model, blocks, stop_reason) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' });
  const event = (type, data) => res.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);
  event('message_start', {
    message: { id, type: 'message', role: 'assistant', model, content: [], stop_reason: null, stop_sequence: null, usage: usage() },
  });
  blocks.forEach((block, index) => {
    if (block.type === 'text') {
      event('content_block_start', { index, content_block: { type: 'text', text: '' } });
      event('content_block_delta', { index, delta: { type: 'text_delta', text: block.text } });
    } else {
      event('content_block_start', { index, content_block: { type: 'tool_use', id: block.id, name: block.name, input: {} } });
      event('content_block_delta', { index, delta: { type: 'input_json_delta', partial_json: JSON.stringify(block.input) } });
    }
    event('content_block_stop', { index });
  });
  event('message_delta', { delta: { stop_reason, stop_sequence: null }, usage: { output_tokens: 6 } });
  event('message_stop', {});
  res.end();
}

// The Responses API's stream: the response, one assistant message item with its text, and the completion.
function send_responses_stream(res, id, model, text) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' });
  let sequence = 0;
  const event = (type, data) => res.write(`event: ${type}\ndata: ${JSON.stringify({ type, sequence_number: sequence++, ...data })}\n\n`);
  const item_id = `msg_${id}`;
  const response = (status, output) => ({ id, object: 'response', created_at: Math.floor(Date.now() / 1000), status, model, output });
  const message = (status, content) => ({ id: item_id, type: 'message', role: 'assistant', status, content });
  const done = message('completed', [{ type: 'output_text', text, annotations: [] }]);
  event('response.created', { response: response('in_progress', []) });
  event('response.output_item.added', { output_index: 0, item: message('in_progress', []) });
  event('response.output_text.delta', { item_id, output_index: 0, content_index: 0, delta: text });
  event('response.output_item.done', { output_index: 0, item: done });
  event('response.completed', {
    response: {
      ...response('completed', [done]),
      usage: { input_tokens: 12, input_tokens_details: { cached_tokens: 0 }, output_tokens: 6, output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 18 },
    },
  });
  res.end();
}

// The text of the last user message of a Responses request (its `input` items).
function summarise_responses_input(input) {
  const items = Array.isArray(input) ? input : [{ role: 'user', content: String(input ?? '') }];
  const last = [...items].reverse().find((i) => i && i.role === 'user');
  if (!last) return { text: '', toolResults: [] };
  const content = typeof last.content === 'string' ? [{ type: 'input_text', text: last.content }] : last.content || [];
  const texts = content.filter((c) => c.type === 'input_text' && typeof c.text === 'string').map((c) => c.text);
  return { text: texts.length ? texts[texts.length - 1] : '', toolResults: [] };
}

function send_json(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
  res.end(body);
}

// What a test may want to know of a turn: the last user message's text and tool results.
function summarise_last_user(messages) {
  const last = [...(messages || [])].reverse().find((m) => m && m.role === 'user');
  if (!last) return { text: '', toolResults: [] };
  const content = typeof last.content === 'string' ? [{ type: 'text', text: last.content }] : last.content || [];
  const texts = content.filter((c) => c.type === 'text').map((c) => c.text);
  const results = content
    .filter((c) => c.type === 'tool_result')
    .map((c) => ({
      toolUseId: c.tool_use_id,
      isError: c.is_error === true,
      text: typeof c.content === 'string' ? c.content : (c.content || []).filter((x) => x.type === 'text').map((x) => x.text).join('\n'),
    }));
  // The agent puts reminders of its own before the typed text; the typed text is the last text part.
  return { text: texts.length ? texts[texts.length - 1] : '', toolResults: results };
}

export function create_model_server({ replies = [], defaultText = 'OK' } = {}) {
  const queue = replies.map(normalise_reply);
  const held = [];
  const log = [];
  let message_counter = 0;

  function answer_turn(entry, request, res) {
    const reply = queue.length ? queue.shift() : normalise_reply({ text: defaultText });
    const blocks = with_ids(reply.blocks);
    entry.reply = blocks;
    entry.stopReason = reply.stop_reason;
    const id = `msg_peer${String(++message_counter).padStart(6, '0')}`;
    const deliver = () => {
      entry.state = 'answered';
      if (request.stream) send_stream(res, id, request.model, blocks, reply.stop_reason);
      else send_json(res, 200, { id, type: 'message', role: 'assistant', model: request.model, content: blocks, stop_reason: reply.stop_reason, stop_sequence: null, usage: usage() });
    };
    if (reply.hold) {
      entry.state = 'held';
      held.push(deliver);
    } else {
      deliver();
    }
  }

  function answer_responses(entry, request, res) {
    const reply = queue.length ? queue.shift() : normalise_reply({ text: defaultText });
    const id = `resp_peer${String(++message_counter).padStart(6, '0')}`;
    if (reply.blocks.some((b) => b.type !== 'text')) {
      entry.state = 'answered';
      send_json(res, 400, { error: { type: 'invalid_request_error', message: 'the peer server scripts only text replies for Codex' } });
      return;
    }
    const text = reply.blocks.map((b) => b.text).join('');
    entry.reply = [{ type: 'text', text }];
    entry.stopReason = 'end_turn';
    const deliver = () => {
      entry.state = 'answered';
      send_responses_stream(res, id, request.model, text);
    };
    if (reply.hold) {
      entry.state = 'held';
      held.push(deliver);
    } else {
      deliver();
    }
  }

  function answer_side(request, res) {
    const id = `msg_peer${String(++message_counter).padStart(6, '0')}`;
    const text = system_text(request).includes(STATUS_CHECK_MARKER) ? STATUS_CHECK_REPLY : SIDE_TEXT;
    const blocks = [{ type: 'text', text }];
    if (request.stream) send_stream(res, id, request.model, blocks, 'end_turn');
    else send_json(res, 200, { id, type: 'message', role: 'assistant', model: request.model, content: blocks, stop_reason: 'end_turn', stop_sequence: null, usage: usage() });
  }

  function control(req, url, body, res) {
    if (req.method === 'POST' && url.pathname === '/_control/replies') {
      let added;
      try {
        const value = JSON.parse(body);
        added = (Array.isArray(value) ? value : [value]).map(normalise_reply);
      } catch (e) {
        send_json(res, 400, { ok: false, error: String(e.message || e) });
        return;
      }
      queue.push(...added);
      send_json(res, 200, { ok: true, queued: queue.length });
    } else if (req.method === 'POST' && url.pathname === '/_control/release') {
      const released = held.splice(0);
      released.forEach((deliver) => deliver());
      send_json(res, 200, { ok: true, released: released.length });
    } else if (req.method === 'GET' && url.pathname === '/_control/requests') {
      send_json(res, 200, { ok: true, requests: log });
    } else if (req.method === 'GET' && url.pathname === '/_control/state') {
      send_json(res, 200, { ok: true, queued: queue.length, held: held.length, turns: log.filter((e) => e.kind === 'turn').length });
    } else {
      send_json(res, 404, { ok: false, error: 'no such control' });
    }
  }

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const url = new URL(req.url, `http://${HOST}`);
      if (url.pathname.startsWith('/_control/')) {
        control(req, url, body, res);
        return;
      }
      const responses = req.method === 'POST' && url.pathname === '/v1/responses';
      if (!responses && (req.method !== 'POST' || url.pathname !== '/v1/messages')) {
        send_json(res, 200, {});
        return;
      }
      let request;
      try {
        request = JSON.parse(body);
      } catch {
        send_json(res, 400, { type: 'error', error: { type: 'invalid_request_error', message: 'body is not JSON' } });
        return;
      }
      if (responses) {
        const entry = {
          seq: log.length + 1,
          kind: 'turn',
          model: request.model,
          stream: request.stream === true,
          sessionId: req.headers['session_id'] || req.headers['session-id'] || null,
          ...summarise_responses_input(request.input),
          state: 'received',
        };
        log.push(entry);
        answer_responses(entry, request, res);
        return;
      }
      const is_turn = Array.isArray(request.tools) && request.tools.length > 0;
      const entry = {
        seq: log.length + 1,
        kind: is_turn ? 'turn' : 'side',
        model: request.model,
        stream: request.stream === true,
        sessionId: req.headers['x-claude-code-session-id'] || null,
        ...summarise_last_user(request.messages),
        state: 'received',
      };
      log.push(entry);
      if (is_turn) {
        answer_turn(entry, request, res);
      } else {
        entry.state = 'answered';
        answer_side(request, res);
      }
    });
  });
  return server;
}

async function main() {
  const args = parse_args(process.argv.slice(2));
  const replies = args.script ? JSON.parse(fs.readFileSync(args.script, 'utf8')) : [];
  if (!Array.isArray(replies)) throw new Error('the script file must hold an array of replies');
  const server = create_model_server({ replies, defaultText: args.defaultText });
  server.listen(0, HOST, () => {
    const { port } = server.address();
    if (args.portFile) {
      // Written whole under another name first, so a reader never sees a half-written port.
      fs.writeFileSync(`${args.portFile}.part`, String(port));
      fs.renameSync(`${args.portFile}.part`, args.portFile);
    }
    process.stdout.write(`${JSON.stringify({ port, pid: process.pid })}\n`);
  });
  // The agents keep their connections open, so waiting for them to close would never end.
  process.on('SIGTERM', () => process.exit(0));
  process.on('SIGINT', () => process.exit(0));
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    process.stderr.write(`model_server: ${e.message || e}\n`);
    process.exit(2);
  });
}

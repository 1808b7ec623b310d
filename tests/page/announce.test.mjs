// Announcements, waiting reminders and the waiting pulse, on snapshots sent by the test and a
// recording speech engine, with the page's clock moved by the test.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, session, EMPTY_STATE, DEFAULT_CONFIG, artifact } from './harness.mjs';
import { installSpeechEngine } from './speech-engine.mjs';

const open = usePages();
const MIN = 60000;

const Q = { question: 'Ship it?', header: 'Release', options: ['Yes', 'No'], multiSelect: false };
const snap = (sessions, extra = {}) => ({ ...EMPTY_STATE, sessions, ...extra });

// The page with a recording engine and the given settings; reduced motion by default, so no beam timer
// runs through the long waits.
async function page(config = {}, opts = {}) {
  return open({
    init: installSpeechEngine, initArg: {},
    reducedMotion: 'reduce',
    answers: { get_config: () => ({ ...DEFAULT_CONFIG, name: '', ...config }) },
    ...opts,
  });
}

const spoken = (h) => h.eval(() => window.__speech.spoken());
const said = async (h, from) => (await spoken(h)).slice(from);
const surfaced = async (h) => (await h.calls('surface_notch')).length;
const nudge = (h) => h.eval(() => $('nudge').style.opacity);
const pulsing = (h) => h.eval(() => pulseTimer !== null);

describe('announcements', () => {
  test('a question on screen at start is announced with its options; one already idle is not', async () => {
    const first = snap([
      session({ id: 'q', title: 'kavel', pendingQuestion: Q }),
      session({ id: 'i', title: 'idle one', awaitingInput: true }),
    ]);
    const h = await page({}, { answers: { get_config: () => ({ ...DEFAULT_CONFIG, name: '' }), get_state: () => first } });
    await h.emit('state', first);
    assert.deepEqual(await spoken(h), ['kavel from Claude is asking: Ship it? Option one: Yes. Option two: No.']);
    assert.equal(await surfaced(h), 1);
  });

  test('the question\'s wording: named user, no session name, the header for an empty question', async () => {
    const cases = [
      [{ name: 'Ada' }, session({ title: 'kavel', pendingQuestion: Q }), 'Ada, kavel from Claude is asking: Ship it?'],
      [{}, session({ title: '', kind: 'codex', pendingQuestion: Q }), 'Codex is asking: Ship it?'],
      [{ name: 'Ada' }, session({ title: '', kind: 'opencode', pendingQuestion: Q }), 'Ada, OpenCode is asking: Ship it?'],
      [{ style: 'pidgin' }, session({ title: 'kavel', pendingQuestion: { ...Q, question: '', options: [] } }), 'kavel from Claude dey ask: Release'],
    ];
    for (const [config, s, want] of cases) {
      const h = await page(config);
      await h.emit('state', snap([s]));
      assert.ok((await spoken(h))[0].startsWith(want), (await spoken(h))[0]);
      await h.close();
    }
  });

  test('the same question once; a different one at once; a gone one forgotten and announced again', async () => {
    const h = await page();
    const Q2 = { ...Q, question: 'Really ship it?' };
    const steps = [
      [Q, 1], [Q, 1], [Q2, 2], [null, 2], [Q2, 3],
    ];
    for (const [q, n] of steps) {
      await h.emit('state', snap([session({ pendingQuestion: q })]));
      assert.equal((await spoken(h)).length, n, JSON.stringify(q));
    }
  });

  test('an agent going done announces its newest session, or the bare wording when it has none', async () => {
    const first = snap([], { codex: 'done' });
    const h = await page({}, { answers: { get_config: () => ({ ...DEFAULT_CONFIG, name: '' }), get_state: () => first } });
    await h.emit('state', first);
    assert.deepEqual(await spoken(h), [], 'the first snapshot only latches');
    await h.emit('state', snap([], { codex: 'running' }));
    await h.emit('state', snap([], { codex: 'done' }));
    assert.deepEqual(await spoken(h), ['Codex finished. What would you like me to do next?']);
    await h.emit('state', snap([
      session({ id: 'old', kind: 'codex', title: 'older', agoSecs: 500, isLive: false }),
      session({ id: 'new', kind: 'codex', title: 'newer', agoSecs: 20, isLive: false }),
    ], { codex: 'running' }));
    await h.emit('state', snap([
      session({ id: 'old', kind: 'codex', title: 'older', agoSecs: 500, isLive: false }),
      session({ id: 'new', kind: 'codex', title: 'newer', agoSecs: 20, isLive: false }),
    ], { codex: 'done' }));
    assert.equal((await spoken(h)).at(-1), 'newer from Codex finished. What would you like me to do next?');
  });

  test('a top-level turn ending: announced once per wait, not when it ended long ago, not for a child', async () => {
    const h = await page();
    const child = session({ id: 'kid', nickname: 'scout', awaitingInput: true });
    await h.emit('state', snap([session({ id: 'a', title: 'alpha', isBusy: true, children: [child] })]));
    await h.emit('state', snap([
      session({ id: 'a', title: 'alpha', awaitingInput: true, agoSecs: 20, children: [child] }),
      session({ id: 'b', title: 'beta', awaitingInput: true, agoSecs: 151 }),
    ]));
    await h.emit('state', snap([session({ id: 'a', title: 'alpha', awaitingInput: true, agoSecs: 23 })]));
    assert.deepEqual(await spoken(h), ['alpha from Claude finished. What would you like me to do next?']);
    await h.emit('state', snap([session({ id: 'a', title: 'alpha', isBusy: true })]));
    await h.emit('state', snap([session({ id: 'a', title: 'alpha', awaitingInput: true, agoSecs: 150 })]));
    assert.equal((await spoken(h)).length, 2, 'the next stop of the same session is announced again');
  });

  test('what a finished turn says is quoted only when it is short plain prose', async () => {
    const long = 'This sentence is the first one and it is long enough to matter here. ' +
      'The second sentence carries on with more words to fill the line out. ' + 'More words follow after that, '.repeat(6);
    const quoted = long.slice(0, long.indexOf('out.') + 4);
    const cases = [
      ['All tests pass. Shall I push?', 'All tests pass. Shall I push?'],
      ['## Summary\n* **Added** the glance\n- and a test', 'Summary Added the glance - and a test'],
      ['Done with `make`', null],
      ['Changed src/app/settings.cpp', null],
      ['Edited settings.cpp today', null],
      ['See https://example.com now', null],
      ['See www.example.com now', null],
      ['| a | b |\n|---|---|', null],
      ['```\ncode\n```', null],
      ['Commit 4f2a9c1e landed', null],
      ['Run xkcdqrstvwzp now', null],
      ['C:\\Users\\ada is home', null],
      ['?? !! ** ##', null],
      ['=> {} [] <> ok', null],
      [long, quoted],
      ['word '.repeat(40) + 'and no sentence end at all', null],
      ['Ça marche très bien, merci.', 'Ça marche très bien, merci.'],
    ];
    const h = await page();
    await h.emit('state', snap([]));
    let i = 0;
    for (const [says, want] of cases) {
      const id = 's' + i++;
      await h.emit('state', snap([session({ id, title: 'kavel', isBusy: true })]));
      await h.emit('state', snap([session({ id, title: 'kavel', awaitingInput: true, says })]));
      const line = (await spoken(h)).at(-1);
      const expected = want === null
        ? 'kavel from Claude finished. What would you like me to do next?'
        : 'kavel from Claude says: ' + want;
      assert.equal(line, expected, JSON.stringify(says));
    }
  });

  test('questions win within one snapshot; the other lines are dropped and the console says so', async () => {
    const h = await page();
    await h.emit('state', snap([session({ id: 'a', title: 'alpha', isBusy: true })], { claude: 'running' }));
    await h.emit('state', snap([
      session({ id: 'a', title: 'alpha', awaitingInput: true }),
      session({ id: 'q', title: 'quiz', pendingQuestion: Q }),
    ], { claude: 'done' }));
    assert.deepEqual(await spoken(h), ['quiz from Claude is asking: Ship it? Option one: Yes. Option two: No.']);
    assert.equal(await h.eval(() => voiceSubject && voiceSubject.id), session({ id: 'q' }).id);
    assert.equal(h.logs.filter((l) => l.startsWith('speak: dropped behind another line of this snapshot:')).length, 2);
    assert.equal(await surfaced(h), 3, 'every announcement still brings the notch to the front');
  });

  test('a question answered in the terminal stops the line about it', async () => {
    const h = await page();
    await h.emit('state', snap([session({ id: 'q', pendingQuestion: Q })]));
    assert.equal(await h.eval(() => voiceState), 'speaking');
    await h.emit('state', snap([session({ id: 'q' })]));
    assert.equal(await h.eval(() => voiceState), null);
    assert.ok(h.logs.includes('speak: stopped, its question is gone'));
  });

  test('answering from the notch stops that question\'s recital; a line about another session goes on', async () => {
    const h = await page();
    const a = session({ id: 'a', title: 'alpha', pendingQuestion: Q });
    await h.emit('state', snap([a]));
    await h.eval((id) => markAttended(id), a.id);
    assert.equal(await h.eval(() => voiceState), null);
    assert.ok(h.logs.includes('speak: stopped, its question was answered'));
    const b = session({ id: 'b', title: 'beta', pendingQuestion: { ...Q, question: 'Other?' } });
    await h.emit('state', snap([a, b]));
    assert.equal(await h.eval(() => voiceState), 'speaking');
    await h.eval((id) => markAttended(id), a.id);
    assert.equal(await h.eval(() => voiceState), 'speaking', 'the line about beta goes on');
    await h.run(30 * MIN);
    await h.emit('state', snap([a, b]));
    const reminded = (await spoken(h)).filter((l) => l.startsWith('alpha'));
    assert.equal(reminded.length, 1, 'no reminder about the answered question');
  });
});

describe('waiting reminders and the pulse', () => {
  // Snapshots every 30 s of page time, the page's clock moved between them.
  async function waitFor(h, minutes, snapshot) {
    const lines = [];
    const before = (await spoken(h)).length;
    for (let t = 0; t <= minutes * 2; t++) {
      await h.emit('state', snapshot);
      lines.push(...(await said(h, before + lines.length)).map((l) => [t / 2, l]));
      if (t < minutes * 2) await h.run(MIN / 2);
    }
    return lines;
  }

  test('every 5 minutes, at most three a wait, with the whole wait spoken; the pulse from 5 to 20 minutes', async () => {
    const h = await page();
    const s = session({ id: 'q', title: 'kavel', pendingQuestion: Q });
    const pulse = [];
    const lines = [];
    for (let t = 0; t <= 50; t++) {
      await h.emit('state', snap([s]));
      pulse.push([t / 2, await pulsing(h)]);
      if (t < 50) await h.run(MIN / 2);
    }
    for (const l of await spoken(h)) lines.push(l);
    assert.deepEqual(lines.slice(1), [
      'kavel from Claude has been waiting five minutes for your answer.',
      'kavel from Claude has been waiting ten minutes for your answer.',
      'kavel from Claude has been waiting 15 minutes for your answer.',
    ]);
    const on = pulse.filter(([, p]) => p).map(([m]) => m);
    assert.equal(on[0], 5);
    assert.equal(on.at(-1), 19.5);
    assert.equal(on.length, 30, 'on without a gap');
    assert.equal(await nudge(h), '');
    assert.equal(await pulsing(h), false, 'no pulse timer once the wait is no longer overdue');
  });

  test('an idle wait is reminded with its own wording, children included', async () => {
    const h = await page({ remindMins: 2, name: 'Ada' });
    const kid = session({ id: 'kid', nickname: 'scout', awaitingInput: true });
    const lines = await waitFor(h, 4, snap([session({ id: 'p', isBusy: true, children: [kid] })]));
    assert.deepEqual(lines, [
      [2, 'Ada, scout from Claude has been idle two minutes, waiting for your next prompt.'],
      [4, 'Ada, scout from Claude has been idle four minutes, waiting for your next prompt.'],
    ]);
  });

  test('a new question on the same session restarts the count', async () => {
    const h = await page({ remindMins: 2 });
    await waitFor(h, 6, snap([session({ id: 'q', title: 'k', pendingQuestion: Q })]));
    assert.equal((await spoken(h)).length, 4);
    const lines = await waitFor(h, 2, snap([session({ id: 'q', title: 'k', pendingQuestion: { ...Q, question: 'New?' } })]));
    assert.deepEqual(lines.map((l) => l[1]), [
      'k from Claude is asking: New? Option one: Yes. Option two: No.',
      'k from Claude has been waiting two minutes for your answer.',
    ]);
  });

  test('changing the interval from 30 to 2 at 25 minutes: the next reminder 2 minutes later, saying 27 minutes', async () => {
    const h = await page({ remindMins: 30 });
    const s = snap([session({ id: 'q', title: 'k', pendingQuestion: Q })]);
    await waitFor(h, 25, s);
    assert.equal((await spoken(h)).length, 1);
    await h.clearLog();
    await h.eval(() => setRemindMins(2));
    const saved = await h.calls('set_config');
    assert.equal(saved.length, 1);
    assert.deepEqual(Object.keys(saved[0]).sort(), ['coverApps', 'muted', 'name', 'petAlways', 'remindMins', 'style', 'theme', 'voiceUri']);
    assert.equal(saved[0].remindMins, 2);
    await h.eval(() => setRemindMins(2));
    assert.equal((await h.calls('set_config')).length, 1, 'an unchanged interval saves nothing');
    await h.run(MIN + MIN / 2);
    await h.emit('state', s);
    assert.equal((await spoken(h)).length, 1);
    await h.run(MIN / 2);
    await h.emit('state', s);
    assert.equal((await spoken(h)).at(-1), 'k from Claude has been waiting 27 minutes for your answer.');
  });

  test('reminders off: no reminder and no pulse, but announcements still come', async () => {
    const h = await page({ remindMins: 0 });
    await waitFor(h, 12, snap([session({ id: 'q', title: 'k', pendingQuestion: Q })]));
    assert.equal((await spoken(h)).length, 1);
    assert.equal(await nudge(h), '');
    assert.equal(await pulsing(h), false);
  });

  test('muted: nothing is said, but reminders still bring the notch forward and the pulse breathes', async () => {
    const h = await page({ muted: true }, { reducedMotion: 'no-preference' });
    const s = snap([session({ id: 'q', title: 'k', awaitingInput: true })]);
    await h.emit('state', snap([]));
    await h.emit('state', s);
    assert.equal(await surfaced(h), 1, 'the finished turn, unheard');
    await waitFor(h, 6, s);
    assert.equal(await surfaced(h), 2, 'the 5-minute reminder, unheard');
    assert.deepEqual(await spoken(h), []);
    // The breath: 0 at the start of each 1.8 s, 1 half-way, in 50 ms frames.
    const seen = new Set();
    for (let i = 0; i < 36; i++) {
      seen.add(await nudge(h));
      await h.run(50);
    }
    const values = [...seen].map((v) => (v === '' ? 0 : Number(v)));
    assert.ok(Math.max(...values) > 0.95 && Math.min(...values) < 0.05, JSON.stringify(values));
  });

  test('the pulse: a steady 0.5 under reduced motion, 0 while a voice state is up, stopped when attended', async () => {
    const h = await page({ remindMins: 2 });
    const s = snap([session({ id: 'q', title: 'k', pendingQuestion: Q })]);
    await waitFor(h, 2, s);
    assert.equal(await h.eval(() => voiceState), 'speaking', 'the reminder is being read');
    assert.equal(await nudge(h), '');
    assert.equal(await pulsing(h), true);
    await h.eval(() => window.__speech.end(-1));
    await h.run(50);
    assert.equal(await nudge(h), '0.5');
    await h.eval((id) => markAttended(id), session({ id: 'q' }).id);
    assert.equal(await nudge(h), '');
    assert.equal(await pulsing(h), false);
    await h.run(10 * MIN);
    await h.emit('state', s);
    assert.equal((await spoken(h)).length, 2, 'no reminder after the user dealt with it');
  });

  test('the pulse washes the shut bar only: over the open panel its layer is not drawn', async () => {
    for (const scheme of ['dark', 'light']) {
      const h = await page({ name: 'Ada', remindMins: 2, muted: true, theme: scheme }, { colorScheme: scheme });
      await waitFor(h, 2, snap([session({ id: 'q', title: 'k', pendingQuestion: Q })]));
      await h.run(50);
      const drawn = () => h.eval(() => getComputedStyle($('nudge')).display !== 'none' && Number(getComputedStyle($('nudge')).opacity) > 0);
      assert.equal(await drawn(), true, 'on the shut bar');
      await h.page.screenshot({ path: artifact(`pulse-shut-${scheme}.png`) });
      await h.page.click('#pill');
      await h.grown();
      await h.run(600);
      assert.equal(await pulsing(h), true, 'still overdue');
      assert.equal(await drawn(), false, 'not over the open panel');
      await h.page.screenshot({ path: artifact(`pulse-open-${scheme}.png`) });
      await h.page.click('#pill');
      await h.run(600);
      assert.equal(await drawn(), true, 'back on the shut bar');
      await h.close();
    }
  });

  test('a missing isLive still counts as waiting; isLive false does not', async () => {
    const h = await page({ remindMins: 2 });
    const q = session({ id: 'a', title: 'a', pendingQuestion: Q });
    delete q.isLive;
    const gone = session({ id: 'b', title: 'b', pendingQuestion: { ...Q, question: 'Gone?' }, isLive: false });
    await waitFor(h, 2, snap([q, gone]));
    assert.ok((await spoken(h)).includes('a from Claude has been waiting two minutes for your answer.'));
    assert.ok(!(await spoken(h)).some((l) => l.startsWith('b from Claude has been waiting')));
  });
});
